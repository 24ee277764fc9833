// Copying history files to where the user wants them, singly or packed into
// one zip archive.
#pragma once

#include <filesystem>
#include <vector>

#include "core/result.h"

namespace mivra {

// Copies src over dst. A dst that is src itself, under any spelling or link,
// is refused: creating it would empty the file before it is read. A failed
// copy may leave a partial dst.
Status CopyFileTo(const std::filesystem::path& src, const std::filesystem::path& dst);

// Writes a zip archive to dst with one Deflate entry per file, named by its
// base name, in the order given. At the first file that cannot be added it
// stops and returns that error; the archive is finished all the same and holds
// the files added before. An archive that would replace one of the files is
// refused.
Status ZipFiles(const std::vector<std::filesystem::path>& files, const std::filesystem::path& dst);

}  // namespace mivra
