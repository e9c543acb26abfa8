// The firmware patch of the image stage. Devices whose firmware needs it (cNetwork::
// NeedsFirmwarePatch) get the first three data bytes of the image's third line replaced by a
// checksum byte and the two bytes E9 6D while the rest of the image goes in; the true bytes are
// written back as the image's very last write.
//
// cNetwork::WriteImage asks QualifiesForPatch of every line, writes the record that
// cNetwork::PatchImageRecord makes instead of a qualifying one, keeps the original, and ends
// with the write that RestoringRecord describes.
#pragma once

#include <cstddef>

#include "files/nxe_record.h"

namespace ostrane::firmware_patch {

// The patch bytes E9 6D as the hexadecimal text that replaces the record's second and third byte.
inline constexpr const char* kPatchBytes = "E96D";
// Line of the NXE file (counted from 1, every line counted) whose record is patched.
inline constexpr long kPatchedLine = 3;
// The record is patched only when it loads above this address.
inline constexpr int kLastUnpatchedAddress = 0xF042;
// Data bytes of the record that the patch replaces and the restoring write puts back.
inline constexpr int kPatchedByteCount = 3;
inline constexpr std::size_t kPatchedChars = std::size_t{2} * kPatchedByteCount;

// True when the record read from lineNumber is the one to patch. A record with fewer than three
// data bytes is never patched: it has nothing to put back afterwards.
bool QualifiesForPatch(long lineNumber, const NxeRecord& record);

// The write that puts the true bytes of the patched record back: its first three data bytes at
// its own address. REQUIRES: QualifiesForPatch held for the record.
NxeRecord RestoringRecord(const NxeRecord& unpatched);

}  // namespace ostrane::firmware_patch
