// ICU's data library with no entries, for the wheel (scripts/wheel). The module asks ICU only
// for character properties and case mappings, which ICU's common library holds itself, so the
// 31 MB of the real one would never be read. ICU's own stub data has this layout: a memory
// header, the data info, padding, and a table of contents that counts no entries.
#include <unicode/udata.h>
#include <unicode/utypes.h>

#include <cstdint>

struct IcuDataHeader {
  std::uint16_t header_size;
  std::uint8_t magic1, magic2;
  UDataInfo info;
  char padding[8];
  std::uint32_t count, reserved;
  int entries[4];
};

extern "C" U_EXPORT alignas(16) const IcuDataHeader U_ICUDATA_ENTRY_POINT = {
    32,
    0xda,
    0x27,
    {sizeof(UDataInfo),
     0,
     U_IS_BIG_ENDIAN,
     U_CHARSET_FAMILY,
     sizeof(UChar),
     0,
     {0x54, 0x6f, 0x43, 0x50},  // "ToCP": a table of pointers
     {1, 0, 0, 0},
     {0, 0, 0, 0}},
    {0, 0, 0, 0, 0, 0, 0, 0},
    0,
    0,
    {0, 0, 0, 0},
};
