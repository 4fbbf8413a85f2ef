// Dates and versions of the lists and of global.xml, and the colon rule of paths: any text reads
// as a valid value or as the designed refusal, and a value read writes back to the same value.
#include "FuzzProgram.h"

#include "engine/DBAnalyzer.h"
#include "foundation/Helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(fuzzsupport::Bytes(data, size));

    const int date = ParseDate(text);
    if (date != 0) {
        const int day = date % 100, month = date / 100 % 100, year = date / 10000;
        fuzzsupport::Check(day >= 1 && day <= 31 && month >= 1 && month <= 12 && year >= 1 && year <= 3000,
                           "a date in range");
        std::string written;
        FormatDate(written, static_cast<unsigned>(date));
        fuzzsupport::Check(ParseDate(written) == date, "a date read writes back");
    }

    for (std::int32_t type = -1; type <= 5; ++type) {
        VersionPair version{7, 7};
        const bool read = DBAnalyzer::ParseVersion(version, text, type);
        if (!read) {
            fuzzsupport::Check(version.major == 0 && version.minor == 0, "a refused version is 0.0");
            continue;
        }
        fuzzsupport::Check(type >= 0 && type <= 4, "a type outside 0..4 is refused");
        fuzzsupport::Check(version.major <= 2147483647 && version.minor <= 2147483647, "numbers in range");
        VersionPair again;
        const std::string written = std::to_string(version.major) + "." + std::to_string(version.minor);
        fuzzsupport::Check(DBAnalyzer::ParseVersion(again, written, type) && again.major == version.major &&
                               again.minor == version.minor,
                           "a version read writes back");
    }

    const int colon = GetColonKind(text);
    fuzzsupport::Check((colon == -1) == (text.find(':') == std::string::npos) && colon <= 1,
                       "-1 exactly for a text without a colon");
    return 0;
}
