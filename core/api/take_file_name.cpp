// How a run names the files it saves: the catalogue's names, or a naming template filled
// with each take's values; either way a plain, safe name with room for every suffix a run
// may add to it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "ReelbayCore.hpp"
#include "link/take_name.h"

namespace reelbay {

namespace {

constexpr const char* kExtension = ".cine";
// A template longer than this would leave too little room for the values it names.
constexpr std::size_t kMaxTemplateBytes = 128;

// The fields the production details fill: a template that names one needs its value.
bool user_given(const std::string& field) {
    return field == "reel" || field == "production";
}

const NameField* find_field(const std::string& name) {
    for (const NameField& f : name_fields())
        if (name == f.name) return &f;
    return nullptr;
}

std::string known_fields() {
    std::string text;
    for (const NameField& f : name_fields())
        text += (text.empty() ? "{" : ", {") + std::string(f.name) + "}";
    return text;
}

// A piece of a template: literal text, or a field (text is then its name, value its value).
struct Piece {
    bool field = false;
    std::string text;
    std::string value;
};

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The template's pieces, or why it cannot name files.
bool parse_template(std::string text, std::vector<Piece>& pieces, std::string& error) {
    if (ends_with(text, kExtension)) text.resize(text.size() - std::strlen(kExtension));
    if (text.empty()) {
        error = "the naming template names nothing (give fields such as {reel}_{take})";
        return false;
    }
    if (text.size() > kMaxTemplateBytes) {
        error = "the naming template is too long (at most " + std::to_string(kMaxTemplateBytes) +
                " bytes)";
        return false;
    }
    if (text[0] == '.') {
        error = "a file name may not start with a dot, and the naming template does";
        return false;
    }
    std::string literal;
    const auto flush = [&] {
        if (literal.empty()) return;
        pieces.push_back({false, literal, {}});
        literal.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto u = static_cast<unsigned char>(c);
        if (c == '{') {
            const std::size_t close = text.find('}', i + 1);
            if (close == std::string::npos) {
                error = "the naming template has a '{' without its '}'";
                return false;
            }
            const std::string name = text.substr(i + 1, close - i - 1);
            if (!find_field(name)) {
                error = "unknown field {" + name +
                        "} in the naming template (known: " + known_fields() + ")";
                return false;
            }
            flush();
            pieces.push_back({true, name, {}});
            i = close;
        } else if (c == '}') {
            error = "the naming template has a '}' without its '{'";
            return false;
        } else if (c == '/' || c == '\\') {
            error =
                std::string("a file name may not hold '") + c + "', and the naming template does";
            return false;
        } else if (u < 0x20 || u == 0x7f) {
            error = "the naming template holds a control character";
            return false;
        } else {
            literal += c;
        }
    }
    flush();
    for (const Piece& p : pieces) {
        // Valid UTF-8, as every name a run writes (the "x" keeps inner dots from counting
        // as leading ones).
        if (!p.field && safe_take_name("x" + p.text) != "x" + p.text) {
            error = "the naming template is not valid UTF-8 text";
            return false;
        }
    }
    return true;
}

std::string c_text(const char* text, std::size_t size) {
    return std::string(text, strnlen(text, size));
}

std::string two_digits(int64_t n) {
    char text[32];
    std::snprintf(text, sizeof text, "%02lld", static_cast<long long>(n));
    return text;
}

std::string trigger_text(const TakeRecord& take, const char* format) {
    const auto when = static_cast<std::time_t>(take.details.triggerSecs);
    std::tm tm{};
    char text[32] = {};
    if (!localtime_r(&when, &tm) || std::strftime(text, sizeof text, format, &tm) == 0) return {};
    return text;
}

// A field's value for take, made safe as take names are; device-given fields that are
// empty read as a word saying what they are.
std::string field_value(const std::string& field, const TakeRecord& take, size_t position,
                        const FileNaming& naming) {
    const auto or_word = [](const std::string& value, const char* word) {
        const std::string safe = safe_take_name(value);
        return safe.empty() ? std::string(word) : safe;
    };
    // Numbered as the catalogue's names are: "fc3" is Take04.
    const int64_t number =
        take.takeNumber >= 0 ? int64_t(take.takeNumber) + 1 : int64_t(position) + 1;
    if (field == "name") return or_word(take.takeName, "Phantom");
    if (field == "take") return "Take" + two_digits(number);
    if (field == "number") return two_digits(number);
    if (field == "date") return trigger_text(take, "%Y-%m-%d");
    if (field == "time") return trigger_text(take, "%H%M%S");
    if (field == "camera")
        return or_word(c_text(take.details.cameraModel, sizeof take.details.cameraModel), "camera");
    if (field == "serial") return std::to_string(take.details.serial);
    if (field == "magazine")
        return or_word(naming.station ? c_text(naming.station->magId, sizeof naming.station->magId)
                                      : std::string(),
                       "magazine");
    if (field == "reel") return safe_take_name(naming.details.reel);
    if (field == "production") return safe_take_name(naming.details.production);
    return {};
}

// Shortens the fields' values, longest first and at character boundaries, until the
// pieces fit budget bytes (then literal text, from its end, should they alone not fit).
std::string fit(std::vector<Piece> pieces, std::size_t budget) {
    const auto size_of = [&] {
        std::size_t n = 0;
        for (const Piece& p : pieces)
            n += p.field ? p.value.size() : p.text.size();
        return n;
    };
    const auto drop_character = [](std::string& text) {
        std::size_t cut = text.size() - 1;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        text.resize(cut);
    };
    for (Piece& p : pieces)  // no value needs more than the whole budget
        while (p.field && p.value.size() > budget)
            drop_character(p.value);
    std::size_t total = size_of();
    while (total > budget) {
        Piece* longest = nullptr;
        for (Piece& p : pieces)
            if (p.field && !p.value.empty() && (!longest || p.value.size() > longest->value.size()))
                longest = &p;
        if (!longest) break;
        drop_character(longest->value);
        total = size_of();
    }
    std::string stem;
    for (const Piece& p : pieces)
        stem += p.field ? p.value : p.text;
    while (stem.size() > budget)
        drop_character(stem);
    return stem;
}

// The catalogue's name as pieces: the take's name, shortened first, before its
// "_Take<NN>" (when it has one).
std::vector<Piece> catalogue_pieces(const std::string& stem) {
    std::size_t digits = stem.size();
    while (digits > 0 && stem[digits - 1] >= '0' && stem[digits - 1] <= '9')
        --digits;
    const std::size_t take = stem.rfind("_Take");
    if (take == std::string::npos || take + 5 != digits || digits == stem.size())
        return {Piece{true, "name", stem}};
    return {Piece{true, "name", stem.substr(0, take)}, Piece{false, stem.substr(take), {}}};
}

}  // namespace

const std::vector<NameField>& name_fields() {
    static const std::vector<NameField> fields = {
        {"name", "the take's name given on the camera", "Burst"},
        {"take", "Take and the take's number", "Take04"},
        {"number", "the take's number alone", "04"},
        {"date", "the trigger's date, local time", "2026-12-13"},
        {"time", "the trigger's time, local time", "101500"},
        {"camera", "the camera's model", "Phantom v2640"},
        {"serial", "the camera's serial number", "12345"},
        {"magazine", "the magazine's id", "CM512-0042"},
        {"reel", "the reel or roll name", "A001"},
        {"production", "the production's name", "Night Harbour"},
    };
    return fields;
}

std::string name_fields_help(const std::string& indent) {
    std::size_t width = 0;
    for (const NameField& f : name_fields())
        width = std::max(width, std::strlen(f.name) + 2);
    std::string text;
    for (const NameField& f : name_fields()) {
        const std::string name = "{" + std::string(f.name) + "}";
        text += indent + name + std::string(width + 2 - name.size(), ' ') + f.meaning + " (" +
                f.example + ")\n";
    }
    return text;
}

std::string file_naming_problem(const FileNaming& naming) {
    if (naming.nameTemplate.empty()) return {};
    std::vector<Piece> pieces;
    std::string error;
    if (!parse_template(naming.nameTemplate, pieces, error)) return error;
    for (const Piece& p : pieces) {
        if (!p.field || !user_given(p.text)) continue;
        const std::string& given =
            p.text == "reel" ? naming.details.reel : naming.details.production;
        const char* what = p.text == "reel" ? "reel name" : "production name";
        if (given.empty())
            return "the naming template uses {" + p.text + "}, but no " + what + " is given";
        if (safe_take_name(given).empty())
            return "the " + std::string(what) + " '" + given +
                   "' leaves nothing to name a file with";
    }
    return {};
}

std::string offload_file_name(const TakeRecord& take, size_t position, const FileNaming& naming) {
    const std::string range = take.range ? "_f" + std::to_string(take.range->first) + "-" +
                                               std::to_string(take.range->last)
                                         : std::string();
    std::vector<Piece> pieces;
    std::string extension = kExtension;
    std::string error;
    if (!naming.nameTemplate.empty() && parse_template(naming.nameTemplate, pieces, error)) {
        for (Piece& p : pieces)
            if (p.field) p.value = field_value(p.text, take, position, naming);
    } else {
        pieces.clear();
        std::string name = std::filesystem::path(take.fileName).filename().string();
        if (name.empty() || name == "." || name == "..")
            name = "CINE_" + std::to_string(position + 1) + kExtension;
        const std::filesystem::path file(name);
        extension = file.extension().string();
        pieces = catalogue_pieces(file.stem().string());
    }
    const std::size_t fixed = range.size() + extension.size();
    std::string stem =
        fit(std::move(pieces), kMaxTakeFileName > fixed ? kMaxTakeFileName - fixed : 0);
    // Values are made safe, so only a template of empty values can leave nothing.
    stem.erase(0, stem.find_first_not_of('.'));
    if (stem.empty()) stem = "CINE_" + std::to_string(position + 1);
    return stem + range + extension;
}

}  // namespace reelbay
