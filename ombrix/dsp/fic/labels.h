// Label text and the registry tables of ETSI TS 101 756 that the program shows: character sets,
// programme types, announcement types, languages, countries, user applications and data service
// component types. All text is UTF-8. The tables are constexpr and the functions keep no state.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ombrix::dsp {

// The complete EBU Latin based repertoire (TS 101 756 annex C) as code points by byte value, except
// that 0x00, 0x0B and 0x1F read as a space and 0x0A as a line feed: every byte has a character.
inline constexpr std::array<char32_t, 256> EBU_LATIN = {
    0x0020, 0x0118, 0x012E, 0x0172, 0x0102, 0x0116, 0x010E, 0x0218,  // 0x00
    0x021A, 0x010A, 0x000A, 0x0020, 0x0120, 0x0139, 0x017B, 0x0143,  // 0x08
    0x0105, 0x0119, 0x012F, 0x0173, 0x0103, 0x0117, 0x010F, 0x0219,  // 0x10
    0x021B, 0x010B, 0x0147, 0x011A, 0x0121, 0x013A, 0x017C, 0x0020,  // 0x18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0142, 0x0025, 0x0026, 0x0027,  // 0x20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 0x28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 0x30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 0x38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 0x40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 0x48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 0x50
    0x0058, 0x0059, 0x005A, 0x005B, 0x016E, 0x005D, 0x0141, 0x005F,  // 0x58
    0x0104, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 0x60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 0x68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 0x70
    0x0078, 0x0079, 0x007A, 0x00AB, 0x016F, 0x00BB, 0x013D, 0x0126,  // 0x78
    0x00E1, 0x00E0, 0x00E9, 0x00E8, 0x00ED, 0x00EC, 0x00F3, 0x00F2,  // 0x80
    0x00FA, 0x00F9, 0x00D1, 0x00C7, 0x015E, 0x00DF, 0x00A1, 0x0178,  // 0x88
    0x00E2, 0x00E4, 0x00EA, 0x00EB, 0x00EE, 0x00EF, 0x00F4, 0x00F6,  // 0x90
    0x00FB, 0x00FC, 0x00F1, 0x00E7, 0x015F, 0x011F, 0x0131, 0x00FF,  // 0x98
    0x0136, 0x0145, 0x00A9, 0x0122, 0x011E, 0x011B, 0x0148, 0x0151,  // 0xA0
    0x0150, 0x20AC, 0x00A3, 0x0024, 0x0100, 0x0112, 0x012A, 0x016A,  // 0xA8
    0x0137, 0x0146, 0x013B, 0x0123, 0x013C, 0x0130, 0x0144, 0x0171,  // 0xB0
    0x0170, 0x00BF, 0x013E, 0x00B0, 0x0101, 0x0113, 0x012B, 0x016B,  // 0xB8
    0x00C1, 0x00C0, 0x00C9, 0x00C8, 0x00CD, 0x00CC, 0x00D3, 0x00D2,  // 0xC0
    0x00DA, 0x00D9, 0x0158, 0x010C, 0x0160, 0x017D, 0x00D0, 0x013F,  // 0xC8
    0x00C2, 0x00C4, 0x00CA, 0x00CB, 0x00CE, 0x00CF, 0x00D4, 0x00D6,  // 0xD0
    0x00DB, 0x00DC, 0x0159, 0x010D, 0x0161, 0x017E, 0x0111, 0x0140,  // 0xD8
    0x00C3, 0x00C5, 0x00C6, 0x0152, 0x0177, 0x00DD, 0x00D5, 0x00D8,  // 0xE0
    0x00DE, 0x014A, 0x0154, 0x0106, 0x015A, 0x0179, 0x0164, 0x00F0,  // 0xE8
    0x00E3, 0x00E5, 0x00E6, 0x0153, 0x0175, 0x00FD, 0x00F5, 0x00F8,  // 0xF0
    0x00FE, 0x014B, 0x0155, 0x0107, 0x015B, 0x017A, 0x0165, 0x0127,  // 0xF8
};

// What a decoder does with input that is not well-formed text.
enum class BadText {
    replace,  // one U+FFFD per maximal ill-formed subpart (Unicode's recommended practice)
    raise,    // std::invalid_argument
};

// Strict UTF-8: overlong forms, surrogates and code points above U+10FFFF are ill-formed.
std::string decode_utf8(std::span<const uint8_t> bytes, BadText bad = BadText::replace);

// UTF-16 big-endian with surrogate pairs joined; an unpaired surrogate or a final odd byte is
// ill-formed. A byte-order mark is not interpreted.
std::string decode_utf16be(std::span<const uint8_t> bytes, BadText bad = BadText::replace);
// The same in little-endian byte order.
std::string decode_utf16le(std::span<const uint8_t> bytes, BadText bad = BadText::replace);

// Windows-1252, a superset of Latin-1 in which 0x80-0x9F are printable; the five bytes it leaves
// undefined become U+FFFD. Every byte is a character, so nothing is ill-formed.
std::string decode_windows1252(std::span<const uint8_t> bytes);

// Appends code point cp (a scalar value) to utf8.
void append_utf8(std::string& utf8, char32_t cp);

// The code points of a text of ours (the decoders above always give well-formed UTF-8); a
// sequence cut off at the end counts as one U+FFFD.
std::u32string code_points(std::string_view utf8);

// Label bytes to text by the 4-bit character set code: 15 UTF-8, 6 UTF-16BE (both replacing what
// does not decode), anything else EBU Latin. Accepts any bytes; nothing is trimmed.
std::string decode_label(std::span<const uint8_t> raw, int charset);
std::string decode_label(std::string_view raw, int charset);

// The characters among the first 16 of label whose bit in the character flag field is set, bit 15
// selecting the first. An absent or zero mask gives the empty text.
std::string short_label(std::string_view label, std::optional<int> mask);

// Name of the country (ecc, country id), or "ECC E7 / 3" for a pair the table lacks; no value
// without an ECC.
std::optional<std::string> country_name(std::optional<int> ecc, int country_id);

// Programme type name of the low five bits of code: North American table for inter_table 2,
// European table otherwise.
std::string_view pty_name(int code, int inter_table = 1);

// International table 1 (Europe) and 2 (North America), indexed by the 5-bit programme type.
inline constexpr std::array<std::string_view, 32> PTY_EU = {
    "None",
    "News",
    "Current Affairs",
    "Information",
    "Sport",
    "Education",
    "Drama",
    "Arts",
    "Science",
    "Talk",
    "Pop Music",
    "Rock Music",
    "Easy Listening",
    "Light Classical",
    "Classical Music",
    "Other Music",
    "Weather",
    "Finance",
    "Children's",
    "Factual",
    "Religion",
    "Phone In",
    "Travel",
    "Leisure",
    "Jazz and Blues",
    "Country Music",
    "National Music",
    "Oldies Music",
    "Folk Music",
    "Documentary",
    "-",
    "-",
};
inline constexpr std::array<std::string_view, 32> PTY_NA = {
    "None",
    "News",
    "Information",
    "Sports",
    "Talk",
    "Rock",
    "Classic Rock",
    "Adult Hits",
    "Soft Rock",
    "Top 40",
    "Country",
    "Oldies",
    "Soft",
    "Nostalgia",
    "Jazz",
    "Classical",
    "Rhythm and Blues",
    "Soft R&B",
    "Foreign Language",
    "Religious Music",
    "Religious Talk",
    "Personality",
    "Public",
    "College",
    "-",
    "-",
    "-",
    "-",
    "-",
    "Weather",
    "-",
    "-",
};

// Indexed by announcement type, which is also the bit number (bit 0 least significant) in the
// announcement support and switching flags.
inline constexpr std::array<std::string_view, 16> ANNOUNCEMENTS = {
    "Alarm",
    "Road Traffic",
    "Transport",
    "Warning/Service",
    "News",
    "Weather",
    "Event",
    "Special event",
    "Programme Info",
    "Sport",
    "Finance",
    "rfu",
    "rfu",
    "rfu",
    "rfu",
    "rfu",
};

struct NamedCode {
    int code;
    std::string_view name;
};

// Language codes (44..63 and 65..68 are unassigned).
inline constexpr std::array<NamedCode, 104> LANGUAGES = {{
    {0, "Unknown"},       {1, "Albanian"},       {2, "Breton"},
    {3, "Catalan"},       {4, "Croatian"},       {5, "Welsh"},
    {6, "Czech"},         {7, "Danish"},         {8, "German"},
    {9, "English"},       {10, "Spanish"},       {11, "Esperanto"},
    {12, "Estonian"},     {13, "Basque"},        {14, "Faroese"},
    {15, "French"},       {16, "Frisian"},       {17, "Irish"},
    {18, "Gaelic"},       {19, "Galician"},      {20, "Icelandic"},
    {21, "Italian"},      {22, "Sami"},          {23, "Latin"},
    {24, "Latvian"},      {25, "Luxembourgian"}, {26, "Lithuanian"},
    {27, "Hungarian"},    {28, "Maltese"},       {29, "Dutch"},
    {30, "Norwegian"},    {31, "Occitan"},       {32, "Polish"},
    {33, "Portuguese"},   {34, "Romanian"},      {35, "Romansh"},
    {36, "Serbian"},      {37, "Slovak"},        {38, "Slovene"},
    {39, "Finnish"},      {40, "Swedish"},       {41, "Turkish"},
    {42, "Flemish"},      {43, "Walloon"},       {64, "Background/clean feed"},
    {69, "Zulu"},         {70, "Vietnamese"},    {71, "Uzbek"},
    {72, "Urdu"},         {73, "Ukrainian"},     {74, "Thai"},
    {75, "Telugu"},       {76, "Tatar"},         {77, "Tamil"},
    {78, "Tadzhik"},      {79, "Swahili"},       {80, "Sranan Tongo"},
    {81, "Somali"},       {82, "Sinhalese"},     {83, "Shona"},
    {84, "Serbo-Croat"},  {85, "Rusyn"},         {86, "Russian"},
    {87, "Quechua"},      {88, "Pushtu"},        {89, "Punjabi"},
    {90, "Persian"},      {91, "Papiamento"},    {92, "Oriya"},
    {93, "Nepali"},       {94, "Ndebele"},       {95, "Marathi"},
    {96, "Moldavian"},    {97, "Malaysian"},     {98, "Malagasay"},
    {99, "Macedonian"},   {100, "Laotian"},      {101, "Korean"},
    {102, "Khmer"},       {103, "Kazakh"},       {104, "Kannada"},
    {105, "Japanese"},    {106, "Indonesian"},   {107, "Hindi"},
    {108, "Hebrew"},      {109, "Hausa"},        {110, "Gurani"},
    {111, "Gujurati"},    {112, "Greek"},        {113, "Georgian"},
    {114, "Fulani"},      {115, "Dari"},         {116, "Chuvash"},
    {117, "Chinese"},     {118, "Burmese"},      {119, "Bulgarian"},
    {120, "Bengali"},     {121, "Belorussian"},  {122, "Bambora"},
    {123, "Azerbaijani"}, {124, "Assamese"},     {125, "Armenian"},
    {126, "Arabic"},      {127, "Amharic"},
}};

// User application types (FIG 0/13).
inline constexpr std::array<NamedCode, 7> USER_APPS = {{
    {2, "SlideShow"},
    {4, "TPEG"},
    {7, "SPI"},
    {9, "DMB"},
    {13, "Filecasting"},
    {14, "FIS"},
    {1098, "Journaline"},
}};

// Data service component types.
inline constexpr std::array<NamedCode, 4> DSCTY = {
    {{5, "TDC"}, {24, "MPEG-2 TS"}, {60, "MOT"}, {61, "Proprietary"}}};

// The character sets decode_label tells apart.
inline constexpr std::array<NamedCode, 3> CHARSETS = {{{0, "EBU Latin"}, {6, "UTF-16"}, {15, "UTF-8"}}};

// The name of code in one of the tables above; no value for a code the table lacks.
constexpr std::optional<std::string_view> name_of(std::span<const NamedCode> table, int code) {
    for (const NamedCode& e : table)
        if (e.code == code) return e.name;
    return std::nullopt;
}

// Countries by (extended country code, country id = top four bits of the EId).
struct Country {
    int ecc;
    int country_id;
    std::string_view name;
};
inline constexpr std::array<Country, 68> COUNTRIES = {{
    {0xE0, 0x1, "Germany"},
    {0xE0, 0x2, "Algeria"},
    {0xE0, 0x3, "Andorra"},
    {0xE0, 0x4, "Israel"},
    {0xE0, 0x5, "Italy"},
    {0xE0, 0x6, "Belgium"},
    {0xE0, 0x7, "Russian Federation"},
    {0xE0, 0x8, "Palestine"},
    {0xE0, 0x9, "Albania"},
    {0xE0, 0xA, "Austria"},
    {0xE0, 0xB, "Hungary"},
    {0xE0, 0xC, "Malta"},
    {0xE0, 0xD, "Germany"},
    {0xE0, 0xF, "Egypt"},
    {0xE1, 0x1, "Greece"},
    {0xE1, 0x2, "Cyprus"},
    {0xE1, 0x3, "San Marino"},
    {0xE1, 0x4, "Switzerland"},
    {0xE1, 0x5, "Jordan"},
    {0xE1, 0x6, "Finland"},
    {0xE1, 0x7, "Luxembourg"},
    {0xE1, 0x8, "Bulgaria"},
    {0xE1, 0x9, "Denmark"},
    {0xE1, 0xA, "Gibraltar"},
    {0xE1, 0xB, "Iraq"},
    {0xE1, 0xC, "United Kingdom"},
    {0xE1, 0xD, "Libya"},
    {0xE1, 0xE, "Romania"},
    {0xE1, 0xF, "France"},
    {0xE2, 0x1, "Morocco"},
    {0xE2, 0x2, "Czech Republic"},
    {0xE2, 0x3, "Poland"},
    {0xE2, 0x4, "Vatican"},
    {0xE2, 0x5, "Slovakia"},
    {0xE2, 0x6, "Syria"},
    {0xE2, 0x7, "Tunisia"},
    {0xE2, 0x9, "Liechtenstein"},
    {0xE2, 0xA, "Iceland"},
    {0xE2, 0xB, "Monaco"},
    {0xE2, 0xC, "Lithuania"},
    {0xE2, 0xD, "Serbia"},
    {0xE2, 0xE, "Spain"},
    {0xE2, 0xF, "Norway"},
    {0xE3, 0x1, "Montenegro"},
    {0xE3, 0x2, "Ireland"},
    {0xE3, 0x3, "Turkey"},
    {0xE3, 0x5, "Tajikistan"},
    {0xE3, 0x8, "Netherlands"},
    {0xE3, 0x9, "Latvia"},
    {0xE3, 0xA, "Lebanon"},
    {0xE3, 0xB, "Azerbaijan"},
    {0xE3, 0xC, "Croatia"},
    {0xE3, 0xD, "Kazakhstan"},
    {0xE3, 0xE, "Sweden"},
    {0xE3, 0xF, "Belarus"},
    {0xE4, 0x1, "Moldova"},
    {0xE4, 0x2, "Estonia"},
    {0xE4, 0x3, "North Macedonia"},
    {0xE4, 0x6, "Ukraine"},
    {0xE4, 0x7, "Kosovo"},
    {0xE4, 0x8, "Portugal"},
    {0xE4, 0x9, "Slovenia"},
    {0xE4, 0xA, "Armenia"},
    {0xE4, 0xB, "Uzbekistan"},
    {0xE4, 0xC, "Georgia"},
    {0xE4, 0xE, "Turkmenistan"},
    {0xE4, 0xF, "Bosnia Herzegovina"},
    {0xE5, 0x3, "Kyrgyzstan"},
}};

}  // namespace ombrix::dsp
