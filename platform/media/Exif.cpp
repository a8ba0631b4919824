// Building the EXIF segment of a still with libexif.
#include "platform/media/Exif.h"

#include <libexif/exif-data.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/core/Core.h"
#include "platform/core/Text.h"

namespace platform::media {
namespace {

// Writes a still's details into an EXIF block and splices that block into an existing JPEG without
// re-encoding the picture. AddExif drives the work: it creates the libexif data, fills it through
// small typed helpers that all end in Put, serialises it, and copies the JPEG around the new
// segment. The byte order below is shared by the integer helpers and the data object; the two must
// agree, because Put stores raw bytes that libexif does not convert.
constexpr ExifByteOrder kOrder = EXIF_BYTE_ORDER_INTEL;

struct DataUnref {
    void operator()(ExifData* d) const { exif_data_unref(d); }
};
struct MemUnref {
    void operator()(ExifMem* m) const { exif_mem_unref(m); }
};

// Puts one entry of the given format and raw value (in kOrder) into an IFD, replacing any entry
// of the same tag. False when out of memory.
bool Put(ExifData* data, ExifMem* mem, ExifIfd ifd, ExifTag tag, ExifFormat format,
         unsigned long components, const void* value, std::size_t size) {
    ExifContent* content = data->ifd[ifd];
    if (ExifEntry* old = exif_content_get_entry(content, tag))
        exif_content_remove_entry(content, old);
    // The entry and its buffer come from the same ExifMem, because libexif frees an entry's data
    // with the allocator the entry was made with.
    ExifEntry* entry = exif_entry_new_mem(mem);
    if (!entry) return false;
    void* buffer = exif_mem_alloc(mem, static_cast<ExifLong>(size));
    if (!buffer) {
        exif_entry_unref(entry);
        return false;
    }
    std::memcpy(buffer, value, size);
    entry->data = static_cast<unsigned char*>(buffer);
    entry->size = static_cast<unsigned int>(size);
    entry->tag = tag;
    entry->format = format;
    entry->components = components;
    exif_content_add_entry(content, entry);
    // The content took its own reference when the entry was added, so this drops only the local
    // one and the entry lives on with the data.
    exif_entry_unref(entry);
    return true;
}

bool PutAscii(ExifData* d, ExifMem* m, ExifIfd ifd, ExifTag tag, const std::string& text) {
    // EXIF counts the terminating NUL as part of an ASCII value, so "+05:30" is stored as 7
    // components in 7 bytes.
    return Put(d, m, ifd, tag, EXIF_FORMAT_ASCII, text.size() + 1, text.c_str(), text.size() + 1);
}

bool PutShort(ExifData* d, ExifMem* m, ExifIfd ifd, ExifTag tag, ExifShort value) {
    unsigned char raw[2];
    exif_set_short(raw, kOrder, value);
    return Put(d, m, ifd, tag, EXIF_FORMAT_SHORT, 1, raw, sizeof raw);
}

bool PutLong(ExifData* d, ExifMem* m, ExifIfd ifd, ExifTag tag, ExifLong value) {
    unsigned char raw[4];
    exif_set_long(raw, kOrder, value);
    return Put(d, m, ifd, tag, EXIF_FORMAT_LONG, 1, raw, sizeof raw);
}

}  // namespace

StillInfo StillTakenNow(std::u16string_view camera, int width, int height) {
    return StillInfo{std::u16string(camera), std::time(nullptr), width, height};
}

const char* ExifSoftware() {
    return "Camglimpse " CAMGLIMPSE_VERSION;
}

HRESULT AddExif(const std::uint8_t* jpeg, std::size_t size, const StillInfo& info,
                std::vector<std::uint8_t>& out) {
    // Checks for the FF D8 start-of-image marker only; the rest of the JPEG is copied without
    // being parsed.
    if (!jpeg || size < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return E_INVALIDARG;

    // Declared before the data so that it is destroyed after it. A failed allocator leaves the
    // data null too, and one check covers both.
    std::unique_ptr<ExifMem, MemUnref> mem(exif_mem_new_default());
    std::unique_ptr<ExifData, DataUnref> data(mem ? exif_data_new_mem(mem.get()) : nullptr);
    if (!data) return E_OUTOFMEMORY;
    exif_data_set_byte_order(data.get(), kOrder);
    exif_data_set_data_type(data.get(), EXIF_DATA_TYPE_COMPRESSED);

    std::tm local{};
    ::localtime_r(&info.taken, &local);
    // Exactly 19 characters for "YYYY:MM:DD HH:MM:SS" plus the terminator.
    char when[20];
    std::strftime(when, sizeof when, "%Y:%m:%d %H:%M:%S", &local);
    // The offset from UTC as "+HH:MM", as the offset tags of EXIF 2.31 write it.
    const long offsetMinutes = local.tm_gmtoff / 60;
    // The sign is written separately, so hours and minutes are split from the absolute value. An
    // offset of -12600 seconds gives -210 minutes, then 210, and is written as "-03:30".
    const long absMinutes = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    char offset[8];
    std::snprintf(offset, sizeof offset, "%c%02ld:%02ld", offsetMinutes < 0 ? '-' : '+',
                  absMinutes / 60 % 100, absMinutes % 60);

    ExifData* d = data.get();
    ExifMem* m = mem.get();
    static const unsigned char kVersion[4] = {'0', '2', '3', '1'};
    // The chain stops at the first entry that cannot be stored. An empty camera name leaves the
    // Model tag out and is not an error.
    const bool ok =
        (info.camera.empty() ||
         PutAscii(d, m, EXIF_IFD_0, EXIF_TAG_MODEL, Utf16ToUtf8(info.camera))) &&
        PutAscii(d, m, EXIF_IFD_0, EXIF_TAG_SOFTWARE, ExifSoftware()) &&
        PutShort(d, m, EXIF_IFD_0, EXIF_TAG_ORIENTATION, 1) &&
        PutAscii(d, m, EXIF_IFD_0, EXIF_TAG_DATE_TIME, when) &&
        Put(d, m, EXIF_IFD_EXIF, EXIF_TAG_EXIF_VERSION, EXIF_FORMAT_UNDEFINED, 4, kVersion, 4) &&
        PutAscii(d, m, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, when) &&
        PutAscii(d, m, EXIF_IFD_EXIF, EXIF_TAG_OFFSET_TIME, offset) &&
        PutAscii(d, m, EXIF_IFD_EXIF, EXIF_TAG_OFFSET_TIME_ORIGINAL, offset) &&
        PutLong(d, m, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION, ExifLong(info.width)) &&
        PutLong(d, m, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION, ExifLong(info.height));
    if (!ok) return E_OUTOFMEMORY;

    unsigned char* segment = nullptr;
    unsigned int length = 0;
    // The buffer is allocated by libexif with the data's allocator, so each path from here on must
    // return it through exif_mem_free.
    exif_data_save_data(d, &segment, &length);
    if (!segment) return E_OUTOFMEMORY;
    // The segment's length field counts itself and holds at most 65535.
    if (length + 2 > 0xFFFF) {
        exif_mem_free(m, segment);
        return E_INVALIDARG;
    }
    // The old contents go before the JPEG is copied, so jpeg must not point into out. The 4
    // reserved bytes are the marker and the length field.
    out.clear();
    out.reserve(size + length + 4);
    out.insert(out.end(), jpeg, jpeg + 2);
    // The length is stored high byte first whatever kOrder says, as JPEG requires. A segment of
    // 300 bytes gives 302, or 0x012E, written as 01 2E.
    const unsigned field = length + 2;
    const std::uint8_t marker[4] = {0xFF, 0xE1, std::uint8_t(field >> 8), std::uint8_t(field)};
    out.insert(out.end(), marker, marker + 4);
    out.insert(out.end(), segment, segment + length);
    out.insert(out.end(), jpeg + 2, jpeg + size);
    exif_mem_free(m, segment);
    return S_OK;
}

}  // namespace platform::media
