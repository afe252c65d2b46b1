// The enum-name sanitiser behind the named values of reflectable enums.
#include <C2Enum.h>

#include <cctype>
#include <cstring>

// Turns the text of enum declarations into readable names and pairs them with their values. A name
// is the text before the first '=', trimmed of white space and then of the prefix: " kFast = 2"
// with prefix "k" gives "Fast". The list builder below calls this once per pair.
C2String _C2EnumUtils::sanitizeEnumValueName(const char* declaration, const char* prefix) {
    if (declaration == nullptr) return C2String();
    const char* end = std::strchr(declaration, '=');
    if (end == nullptr) end = declaration + std::strlen(declaration);
    const char* begin = declaration;
    while (begin < end && std::isspace(static_cast<unsigned char>(*begin))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(end[-1]))) --end;
    C2String name(begin, end);
    if (prefix != nullptr && *prefix != '\0') {
        const size_t n = std::strlen(prefix);
        // A name equal to the prefix is kept whole, so stripping never leaves it empty.
        if (name.size() > n && name.compare(0, n, prefix) == 0) name.erase(0, n);
    }
    return name;
}

C2FieldDescriptor::NamedValuesType _C2EnumUtils::sanitizeEnumValues(
    const std::vector<C2Value::Primitive>& values, const std::vector<const char*>& declarations,
    const char* prefix) {
    C2FieldDescriptor::NamedValuesType named;
    // Surplus entries of the longer list are dropped.
    const size_t n = values.size() < declarations.size() ? values.size() : declarations.size();
    named.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        named.emplace_back(sanitizeEnumValueName(declarations[i], prefix), values[i]);
    }
    return named;
}
