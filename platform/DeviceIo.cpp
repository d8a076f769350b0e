// DeviceIoControl for the requests the disk listing makes: geometry from the
// device size, the storage-property descriptor (vendor and model), volume
// extents from the volume map. SMART requests fail, as on a disk without a
// SMART-capable driver, so callers take the storage-property road.
#include "platform/DiskState.h"
#include "platform/DiskTable.h"
#include "platform/Volumes.h"
#include "platform/SparseFiles.h"
#include "platform/WinApi.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <sys/vfs.h>

namespace platform {

namespace {

// Guards g_failingCodes, which fault::FailDeviceIoControl fills and DeviceIoControl checks before
// dispatching any request.
std::mutex g_faultLock;
std::set<unsigned long> g_failingCodes;

bool CodeFails(DWORD code)
{
    std::lock_guard<std::mutex> lock(g_faultLock);
    return g_failingCodes.count(code) != 0;
}

void PutLE32(unsigned char* p, std::uint32_t v)
{
    // Writes the low byte first whatever the host's byte order; 0x12345678 becomes 78 56 34 12.
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void PutLE64(unsigned char* p, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Keeps printable ASCII; "|", "/", "\" and anything else become "_", so an
// identity text can never carry a separator or a line break. Capped.
std::string CleanIdText(const std::string& in, std::size_t cap)
{
    std::string out;
    for (unsigned char c : in) {
        // The cap is checked before each append, and each input byte yields exactly one output
        // byte, so the result is never longer than cap.
        if (out.size() >= cap)
            break;
        if (c < 0x20 || c >= 0x7F || c == '|' || c == '/' || c == '\\')
            out += '_';
        else
            out += static_cast<char>(c);
    }
    return out;
}

std::string ReadSysText(const std::string& path)
{
    std::ifstream in(path);
    std::string text;
    // Only the first line is kept, without its newline; a file that cannot be opened gives an
    // empty text.
    if (in)
        std::getline(in, text);
    return text;
}

std::string BaseName(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    // A path with no slash is returned whole.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Vendor and product of the disk behind a path. A block device with a sysfs
// entry reports its own; anything else (an image file) gets a stable text
// made from its file name.
void DescribeDevice(const std::string& path, std::string& vendor, std::string& product)
{
    vendor.clear();
    product.clear();
    // rfind with position 0 is a prefix test for "/dev/".
    if (path.rfind("/dev/", 0) == 0) {
        const std::string dev = BaseName(path);
        vendor = ReadSysText("/sys/block/" + dev + "/device/vendor");
        product = ReadSysText("/sys/block/" + dev + "/device/model");
        // When the model file is missing or empty, the device's own name stands in.
        if (product.empty())
            product = dev;
    } else {
        vendor = "Image";
        product = BaseName(path);
    }
    // Cleaning happens after both branches, so image file names are capped and lose separators too
    // (vendor at 64, product at 128).
    vendor = CleanIdText(vendor, 64);
    product = CleanIdText(product, 128);
}

BOOL Fail(DWORD code)
{
    SetLastError(code);
    return FALSE;
}

BOOL Geometry(const HandleInfo& info, LPVOID out, DWORD outSize, LPDWORD returned)
{
    if (!out || outSize < sizeof(DISK_GEOMETRY))
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::int64_t bytes = -1;
    // A volume handle reports its own length; a disk handle asks for the device size; a handle
    // with neither stays at -1 and fails with ERROR_NOT_READY.
    if (info.volumeLetter && info.volumeLength > 0)
        bytes = info.volumeLength;
    else if (!info.diskPath.empty())
        bytes = DeviceSizeBytes(info.diskPath);
    if (bytes < 0)
        return Fail(ERROR_NOT_READY);
    DISK_GEOMETRY g {};
    // One cylinder is 255 × 63 × 512 = 8,225,280 bytes, and the remainder is dropped: a
    // 1,073,741,824-byte disk gives 130 cylinders.
    g.Cylinders.QuadPart = bytes / (255LL * 63 * 512);
    g.MediaType = FixedMedia;
    g.TracksPerCylinder = 255;
    g.SectorsPerTrack = 63;
    g.BytesPerSector = 512;
    std::memcpy(out, &g, sizeof g);
    if (returned)
        *returned = sizeof g;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL StorageProperty(const HandleInfo& info, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     LPDWORD returned)
{
    // The input must hold the property id and the query type, 4 bytes each.
    if (!in || inSize < 8)
        return Fail(ERROR_INVALID_PARAMETER);
    std::uint32_t propertyId = 0;
    std::uint32_t queryType = 0;
    std::memcpy(&propertyId, in, 4);
    std::memcpy(&queryType, static_cast<const char*>(in) + 4, 4);
    if (propertyId != StorageDeviceProperty || queryType != PropertyStandardQuery)
        return Fail(ERROR_INVALID_FUNCTION);
    if (info.diskPath.empty())
        return Fail(ERROR_INVALID_FUNCTION);
    std::string vendor;
    std::string product;
    DescribeDevice(info.diskPath, vendor, product);

    namespace sd = storage_descriptor;
    // The blob starts as a zeroed fixed header, with NUL-terminated strings appended after it. A
    // vendor offset of 0 marks the vendor as absent. The product is always appended, even when it
    // is empty.
    std::string blob(sd::kFixedSize, '\0');
    std::uint32_t vendorOffset = 0;
    if (!vendor.empty()) {
        vendorOffset = static_cast<std::uint32_t>(blob.size());
        blob += vendor;
        blob += '\0';
    }
    const std::uint32_t productOffset = static_cast<std::uint32_t>(blob.size());
    blob += product;
    blob += '\0';
    auto* b = reinterpret_cast<unsigned char*>(&blob[0]);
    // The header is filled only after the strings are appended, so the size field covers the whole
    // blob.
    PutLE32(b + sd::kVersion, sd::kFixedSize);
    PutLE32(b + sd::kSize, static_cast<std::uint32_t>(blob.size()));
    PutLE32(b + sd::kVendorIdOffset, vendorOffset);
    PutLE32(b + sd::kProductIdOffset, productOffset);
    // The output is checked only after the blob is built. A buffer that holds the header but not
    // the strings gets a cut copy whose size field still gives the full length.
    if (!out || outSize < sd::kFixedSize)
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    const DWORD n = static_cast<DWORD>(std::min<std::size_t>(blob.size(), outSize));
    // All of outSize is zeroed, so bytes past the blob read as zero.
    std::memset(out, 0, outSize);
    std::memcpy(out, blob.data(), n);
    if (returned)
        *returned = n;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL VolumeExtents(const HandleInfo& info, LPVOID out, DWORD outSize, LPDWORD returned)
{
    namespace ve = volume_extents;
    // Only a volume handle mapped to a disk has extents, and it always reports exactly one.
    if (!info.volumeLetter || info.disk < 0)
        return Fail(ERROR_INVALID_FUNCTION);
    if (!out || outSize < static_cast<DWORD>(ve::kOneExtentSize))
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    auto* b = static_cast<unsigned char*>(out);
    std::memset(b, 0, ve::kOneExtentSize);
    PutLE32(b + ve::kCount, 1);
    PutLE32(b + ve::kFirstDiskNumber, static_cast<std::uint32_t>(info.disk));
    PutLE64(b + ve::kFirstStartingOffset, static_cast<std::uint64_t>(info.baseOffset));
    PutLE64(b + ve::kFirstExtentLength, static_cast<std::uint64_t>(info.volumeLength));
    if (returned)
        *returned = ve::kOneExtentSize;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// The FAT family keeps no holes: a file there gets its zeros written.
BOOL SparseFile(const HandleInfo& info)
{
    constexpr long kMsdosMagic = 0x4d44;
    constexpr long kExfatMagic = 0x2011BAB0;
    // Only writable handles backed by a file descriptor qualify; an fstatfs failure also fails the
    // request.
    if (!info.writable || info.fd < 0)
        return Fail(ERROR_INVALID_FUNCTION);
    struct statfs fs {};
    if (::fstatfs(info.fd, &fs) != 0)
        return Fail(ERROR_INVALID_FUNCTION);
    const long type = static_cast<long>(fs.f_type);
    if (type == kMsdosMagic || type == kExfatMagic)
        return Fail(ERROR_INVALID_FUNCTION);
    // Nothing is changed on the file; success only tells the caller that holes may be left.
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

}  // namespace

namespace fault {
void FailDeviceIoControl(unsigned long code, bool fail)
{
    std::lock_guard<std::mutex> lock(g_faultLock);
    // Uses a set, so repeating a call with the same flag has no further effect.
    if (fail)
        g_failingCodes.insert(code);
    else
        g_failingCodes.erase(code);
}
}  // namespace fault

}  // namespace platform

BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                     LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned,
                     LPOVERLAPPED /*overlapped*/)
{
    // Zeroed first so that every failure path reports 0 bytes.
    if (bytesReturned)
        *bytesReturned = 0;
    platform::HandleInfo info;
    // Handles the table does not know, and handles with token set, both fail as invalid.
    if (!platform::DescribeHandle(device, info) || info.token) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The injected fault is checked after handle validation but before dispatch, so it turns any
    // request on a valid handle into ERROR_IO_DEVICE, including codes that would otherwise fail as
    // unsupported.
    if (platform::CodeFails(ioControlCode)) {
        SetLastError(ERROR_IO_DEVICE);
        return FALSE;
    }
    switch (ioControlCode) {
    case IOCTL_DISK_GET_DRIVE_GEOMETRY:
        return platform::Geometry(info, outBuffer, outBufferSize, bytesReturned);
    case IOCTL_STORAGE_QUERY_PROPERTY:
        return platform::StorageProperty(info, inBuffer, inBufferSize, outBuffer, outBufferSize,
                                         bytesReturned);
    case IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS:
        return platform::VolumeExtents(info, outBuffer, outBufferSize, bytesReturned);
    case FSCTL_SET_SPARSE:
        return platform::SparseFile(info);
    // The SMART codes share the default path and fail with ERROR_INVALID_FUNCTION.
    case SMART_GET_VERSION:
    case SMART_RCV_DRIVE_DATA:
    default:
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
}
