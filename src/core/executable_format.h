// Reading just enough of a downloaded build to tell whether it is a program
// for this platform, and the byte formats of the release signature: pure
// parsing, the cryptography itself is the system's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace mivra {

enum class ExecutableKind {
    Elf64X86,    // an ELF x86-64 executable (Linux)
    Pe64X86Gui,  // a PE32+ x86-64 GUI program, not a DLL (Windows)
};

// The file's first bytes say it is a program of that kind; else the error
// "not an executable for this system".
Status CheckExecutableKind(const std::filesystem::path& file, ExecutableKind kind);
bool HasExecutableKind(std::string_view head, ExecutableKind kind);

// Up to `n` bytes of a file from `offset`; fewer at its end.
using ReadAt = std::function<std::string(uint64_t offset, size_t n)>;

// Everything the program's headers place in its file lies within the file's
// `size` bytes: for ELF the program segments, the section header table and
// every section with contents; for PE the headers, the section table, every
// section's raw data, the COFF symbol table with its strings (MinGW's) and the
// certificate table. A build cut off after its
// first bytes fails this, wherever the cut falls in what the program needs.
// The file must have passed HasExecutableKind.
bool ExecutableImageComplete(const ReadAt& read, uint64_t size, ExecutableKind kind);
bool ExecutableImageComplete(std::string_view image, ExecutableKind kind);

// CheckExecutableKind, then ExecutableImageComplete: else the error
// "incomplete executable".
Status CheckExecutableImage(const std::filesystem::path& file, ExecutableKind kind);

// Standard base64 with padding, white space ignored; nullopt when malformed.
std::optional<std::string> DecodeBase64(std::string_view text);

// The 64 bytes X || Y of an uncompressed P-256 point in a DER
// SubjectPublicKeyInfo ("openssl ec -pubout -outform DER").
std::optional<std::string> P256PointFromPublicKeyInfo(std::string_view der);

// An ECDSA signature as DER SEQUENCE { r INTEGER, s INTEGER } (what
// "openssl dgst -sign" writes) as 64 bytes r || s, each big-endian.
std::optional<std::string> P256SignatureToRaw(std::string_view der);

}  // namespace mivra
