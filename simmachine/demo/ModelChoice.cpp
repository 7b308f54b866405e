/*
 * Finds a model record from what the user typed and lists the models by group. ChooseModel
 * compares upper-case text with the group names first, and only then reads it as a hexadecimal
 * product id. Both public lookups walk the table that ModelRecords returns, and the pointers
 * handed out point to its records, not to copies.
 */
#include "demo/ModelChoice.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace demo {
namespace {

std::string Upper(std::string text) {
    // The cast matters: toupper is undefined for a negative char other than EOF.
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string HexId(uint16_t id) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", id);
    return text;
}

} // namespace

std::string GroupName(const ModelRecord& record) {
    const char* name = ModelClassName(record.modelClass);
    return std::strncmp(name, "Device", 6) == 0 ? name + 6 : name;
}

const ModelRecord* ChooseModel(const std::string& text, std::string* error) {
    ULONG count = 0;
    const ModelRecord* records = ModelRecords(&count);
    std::string wanted = Upper(text);
    if (wanted.rfind("DEVICE", 0) == 0)
        wanted = wanted.substr(6);
    // The first record of a group wins, so a group name yields that group's first product id.
    for (ULONG k = 0; k < count; ++k)
        if (Upper(GroupName(records[k])) == wanted)
            return &records[k];
    std::string digits = wanted.rfind("0X", 0) == 0 ? wanted.substr(2) : wanted;
    // One to four digits always fit 16 bits and keep stoul from throwing. "0x1A361" has five, so
    // it is reported as an unknown model, not cut to a wrong id.
    bool hex = !digits.empty() && digits.size() <= 4;
    for (char c : digits)
        hex = hex && std::isxdigit(static_cast<unsigned char>(c));
    if (hex) {
        const auto id = static_cast<uint16_t>(std::stoul(digits, nullptr, 16));
        if (const ModelRecord* record = FindModelRecord(id))
            return record;
        *error = "no model serves product id " + HexId(id) + " (see --list)";
        return nullptr;
    }
    *error = "unknown model '" + text +
             "': give a product id such as 0xA361 or a group name (see --list)";
    return nullptr;
}

std::string ModelList() {
    ULONG count = 0;
    const ModelRecord* records = ModelRecords(&count);
    std::string out = "group  channels    sample  product ids\n";
    for (ULONG k = 0; k < count; ++k) {
        // A group is a run of neighbouring records with one modelClass. Records of a class must
        // stay adjacent in the table, or the group would get a second line.
        if (k > 0 && records[k - 1].modelClass == records[k].modelClass)
            continue;
        char line[64];
        std::snprintf(line, sizeof line, "%-5s  %lu in %lu out  %2lu-bit ",
                      GroupName(records[k]).c_str(),
                      static_cast<unsigned long>(records[k].inputChannels),
                      static_cast<unsigned long>(records[k].outputChannels),
                      static_cast<unsigned long>(records[k].bitDepth));
        out += line;
        for (ULONG j = k; j < count && records[j].modelClass == records[k].modelClass; ++j)
            out.append(1, ' ').append(HexId(records[j].productId));
        out += "\n";
    }
    return out;
}

} // namespace demo
