#include "platform/file_identity.h"

#include <io.h>
#include <windows.h>

#include <cstring>

namespace trawl {

// The volume's serial number and the file's id on it name one file, as
// st_dev and st_ino do on POSIX; the C runtime's fstat leaves st_ino 0, so
// it would take every file for every other. The id is of 128 bits where
// the file system has them (ReFS), which the 64-bit index of the older
// call would cut; a system without FileIdInfo has only that index.
std::optional<FileIdentity> regular_file_identity(int fd) {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE || ::GetFileType(handle) != FILE_TYPE_DISK) return std::nullopt;
  FILE_ID_INFO id{};
  FILE_STANDARD_INFO standard{};
  if (::GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id) &&
      ::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard)) {
    if (standard.Directory) return std::nullopt;
    FileIdentity identity;
    static_assert(sizeof id.FileId.Identifier == 2 * sizeof identity.inode);
    std::memcpy(&identity.inode, id.FileId.Identifier, sizeof identity.inode);
    std::memcpy(&identity.inode_high, id.FileId.Identifier + sizeof identity.inode, sizeof identity.inode_high);
    identity.device = id.VolumeSerialNumber;
    // A handle that a compatibility layer made from a descriptor of its
    // host (standard output redirected by a POSIX shell under Wine) tells
    // its file but no volume, and answers 0 for it.
    DWORD serial = 0;
    identity.device_known = id.VolumeSerialNumber != 0 ||
                            ::GetVolumeInformationByHandleW(handle, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0);
    return identity;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::nullopt;
  }
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace trawl
