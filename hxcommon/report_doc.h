// The measurement report as records and as one HTML text: verdicts and their print colours, result
// rows, detail sections, the report's metadata, and the builders of the HTML document that the PDF
// writer lays out. Nothing here needs Qt, so the evaluation that makes the rows stays Qt-free and
// the document text can be compared byte for byte in tests.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "hxcommon/palette.h"

namespace hx::report {

// Verdicts are plain texts compared by equality; NA reads "NOT VERIFIABLE" wherever it is shown.
inline constexpr char PASS[] = "PASS";
inline constexpr char FAIL[] = "FAIL";
inline constexpr char INFO[] = "INFO";
inline constexpr char NA[] = "NOT VERIFIABLE";

// Print colour of each verdict, in verdict order. A text that is no verdict has no colour.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> COLORS{{
    {PASS, palette::PRINT_PASS},
    {FAIL, palette::PRINT_FAIL},
    {INFO, palette::PRINT_INFO},
    {NA, palette::PRINT_NA},
}};
std::optional<std::string_view> verdict_color(std::string_view verdict);

// One line of the result table. All fields are display texts, units included.
struct Row {
    std::string group;
    std::string name;
    std::string value;
    std::string limit;
    std::string result;
    std::string note{};

    // The six fields as (key, value) pairs in the file order "group" … "note".
    std::vector<std::pair<std::string, std::string>> as_dict() const;
    bool operator==(const Row&) const = default;
};

// A table cell or key/value value: a text, or an integer printed in decimal.
using Value = std::variant<std::string, long long>;
std::string value_text(const Value& v);

// One extra table of the details pages. "kv" gives a two-column key/value table whose rows are
// pairs; any other kind gives a column table with a header row of `columns`.
struct Section {
    std::string title;
    std::string kind;
    std::vector<std::string> columns{};
    std::vector<std::vector<Value>> rows{};
    std::string note{};
};

using Pairs = std::vector<std::pair<std::string, Value>>;

struct Meta {
    std::string title;
    std::string report_id;
    std::string date;
    Pairs station;
    Pairs test;
    std::string disclaimer;
    std::optional<std::string> sections_title{};  // "Details" when absent
    std::optional<std::string> creator{};         // "Halvex" when absent
    std::string footer;
};

// The resource name of a chart image and its caption.
struct ChartName {
    std::string name;
    std::string title;
};

// `&` first, so an entity in the input is escaped again and the reader sees its characters.
std::string escape(std::string_view text);

// Inline style properties in the caller's order; "_" in a name becomes "-".
using Style = std::vector<std::pair<std::string, Value>>;
std::string cell(const Value& text, const Style& style = {});

std::string build_sections(const std::vector<Section>& sections, std::string_view title = "Details");

struct HtmlLayout {
    int img_w = 640;
    int logo_h = 58;
    double img_ratio = 0.40625;
};

std::string build_html(const Meta& meta, const std::vector<Row>& rows, std::string_view overall,
                       const std::vector<ChartName>& charts, const HtmlLayout& layout = {},
                       const std::vector<Section>& sections = {});

}  // namespace hx::report
