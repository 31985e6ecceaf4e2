#include "platform/file_identity.h"

#include <io.h>
#include <windows.h>

namespace trawl {

// The volume's serial number and the file's index on it name one file, as
// st_dev and st_ino do on POSIX; the C runtime's fstat leaves st_ino 0, so
// it would take every file for every other.
std::optional<FileIdentity> regular_file_identity(int fd) {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE || ::GetFileType(handle) != FILE_TYPE_DISK) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::nullopt;
  }
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace trawl
