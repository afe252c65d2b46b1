// Field location through struct descriptors.
#include <C2ParamUtils.h>

#include <algorithm>

namespace {

// Walks the fields of one struct, and of the first element of every nested
// struct field, calling `visit` for each field. `path` holds the core
// indices of the structs being walked, so that a struct that nests itself is
// not entered again.
template <typename Visit>
void Walk(const C2StructDescriptor& desc, uint32_t base, const C2String& prefix, size_t depth,
          const C2ParamReflector& reflector, std::vector<uint32_t>* path, const Visit& visit) {
    for (const C2FieldDescriptor& f : desc) {
        const uint32_t offset = base + f.offset();
        C2String name = prefix + f.name();
        if (!visit(f, offset, name, depth)) continue;
        if (!f.isStruct()) continue;
        const uint32_t core = f.structCoreIndex();
        if (std::find(path->begin(), path->end(), core) != path->end()) continue;
        std::unique_ptr<C2StructDescriptor> nested = reflector.describe(C2Param::CoreIndex(core));
        if (!nested) continue;
        path->push_back(core);
        Walk(*nested, offset, name + ".", depth + 1, reflector, path, visit);
        path->pop_back();
    }
}

std::unique_ptr<C2StructDescriptor> DescribeParam(
    const C2Param& param, const std::shared_ptr<C2ParamReflector>& reflector) {
    if (!reflector) return nullptr;
    return reflector->describe(param.coreIndex());
}

}  // namespace

std::vector<C2FieldUtils::Info> C2FieldUtils::locateField(
    const C2Param& param, const _C2FieldId& field,
    const std::shared_ptr<C2ParamReflector>& reflector) {
    std::vector<Info> found;
    std::unique_ptr<C2StructDescriptor> desc = DescribeParam(param, reflector);
    if (!desc) return found;
    std::vector<uint32_t> path{uint32_t(param.coreIndex())};
    Walk(*desc, sizeof(C2Param), C2String(), 0, *reflector, &path,
         [&](const C2FieldDescriptor& f, uint32_t offset, const C2String& name, size_t depth) {
             if (offset == field.offset() && f.size() == field.size()) {
                 found.emplace_back(name, f.type(), f.extent(), offset, f.size(), f.namedValues(),
                                    depth);
             }
             // Only a struct whose first element holds the field is worth entering.
             return field.offset() >= offset && field.offset() - offset < f.size();
         });
    std::stable_sort(found.begin(), found.end(),
                     [](const Info& a, const Info& b) { return a.depth() > b.depth(); });
    return found;
}

std::vector<C2FieldUtils::Info> C2FieldUtils::locateField(
    const C2ParamField& field, const std::shared_ptr<C2ParamReflector>& reflector) {
    // Only the header matters for locating a field.
    struct Header : public C2Param {
        explicit Header(uint32_t index) : C2Param(sizeof(C2Param), index) {}
    } header(field.index());
    return locateField(header, field.fieldId(), reflector);
}

std::vector<C2FieldUtils::Info> C2FieldUtils::enumerateFields(
    const C2Param& param, const std::shared_ptr<C2ParamReflector>& reflector) {
    std::vector<Info> fields;
    std::unique_ptr<C2StructDescriptor> desc = DescribeParam(param, reflector);
    if (!desc) return fields;
    std::vector<uint32_t> path{uint32_t(param.coreIndex())};
    Walk(*desc, sizeof(C2Param), C2String(), 0, *reflector, &path,
         [&](const C2FieldDescriptor& f, uint32_t offset, const C2String& name, size_t depth) {
             fields.emplace_back(name, f.type(), f.extent(), offset, f.size(), f.namedValues(),
                                 depth);
             return true;
         });
    return fields;
}
