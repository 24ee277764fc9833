// Copying history files to where the user wants them, singly or packed into
// one zip archive.
#pragma once

#include <filesystem>
#include <vector>

#include "core/result.h"
#include "core/zip_writer.h"

namespace mivra {

// Copies src over dst. A dst that is src itself, under any spelling or link,
// is refused: creating it would empty the file before it is read. A failed
// copy may leave a partial dst.
Status CopyFileTo(const std::filesystem::path& src, const std::filesystem::path& dst);

// Writes a zip archive to dst with one Deflate entry per file, named by its
// base name, in the order given (zip64 where sizes or offsets reach
// zip64From, which only tests lower). The archive is written beside dst under
// a temporary name and takes dst's name only when complete: a file that
// cannot be opened or read, or a write that fails (a full disk), fails the
// whole archive, removes the temporary file and leaves dst as it was. An
// archive that would replace one of the files is refused.
Status ZipFiles(const std::vector<std::filesystem::path>& files, const std::filesystem::path& dst,
                uint64_t zip64From = ZipWriter::kZip64From);

}  // namespace mivra
