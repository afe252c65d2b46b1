// The parameter registry: a process-wide description, field by field, of the
// Codec2 parameters the library knows, with the codec property each field
// carries, and a Codec2 reflector over the struct descriptors it holds.
//
// It is built and logged once, while the library loads, by the configuration
// unit's static initialisation (under Initializer::mInitLock); afterwards it
// never changes and is read without locks from any thread. The updater,
// factory and debug printers (KX2ParamUpdater.h) are built on its lookups.
//
// Parameters are keyed by their type (the full index with the stream id
// cleared), struct descriptors by core index. A property is registered for a
// kind mask: 1 decoder, 2 encoder, 0 any kind; one property maps to at most
// one field per kind.
#pragma once

#include <C2Param.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/KX2Types.h"

namespace kx2 {

// A Codec2 reflector over the struct descriptors of the registry.
class KX2ParamReflector2 : public C2ParamReflector {
  public:
    // A copy of the descriptor registered for the core index (the index AND
    // 0x1FFFF); null when there is none.
    std::unique_ptr<C2StructDescriptor> describe(C2Param::CoreIndex coreIndex) const override;
    ~KX2ParamReflector2() override = default;
};

class KX2ParamRegistry {
  public:
    // Turns a value of a field into an enum name.
    using Printer = std::function<std::string(uint32_t)>;

    static constexpr uint32_t kKindAny = 0;
    static constexpr uint32_t kKindDecoder = 1;
    static constexpr uint32_t kKindEncoder = 2;

    // A property registered for a kind mask. Keys are ordered by property id,
    // then by mask, so the map holds a strict weak order; whether two keys
    // claim the same property for a common kind is asked with overlaps().
    struct PropKey {
        uint32_t propId;
        uint32_t kindMask;

        bool operator<(const PropKey& other) const {
            if (propId != other.propId) return propId < other.propId;
            return kindMask < other.kindMask;
        }
        // Same property, and a kind both masks cover (mask 0 covers every kind).
        bool overlaps(const PropKey& other) const {
            return propId == other.propId &&
                   (kindMask == 0 || other.kindMask == 0 || (kindMask & other.kindMask) != 0);
        }
    };

    // Where and how one registered field lives in its parameter.
    struct FieldInfo {
        FieldInfo(uint32_t core, uint32_t sz, uint32_t off, uint32_t ext,
                  C2FieldDescriptor::type_t t, bool flex, const char* fieldName, Printer p)
            : coreIndex(core),
              size(sz),
              offset(off),
              extent(ext),
              type(t),
              isFlex(flex),
              name(fieldName ? fieldName : ""),
              printer(std::move(p)) {}

        uint32_t coreIndex;  // core index of the parameter it was registered for
        uint32_t size;       // of one element, in bytes
        uint32_t offset;     // from the start of the parameter, header included
        uint32_t extent;     // number of elements (0 for a flexible array)
        C2FieldDescriptor::type_t type;
        bool isFlex;  // the parameter's flexible trailing array
        std::string name;
        Printer printer;  // may be empty
    };

    // One registration request.
    struct Entry {
        struct _FieldDescr {
            uint32_t propId;
            _C2FieldId fieldId;       // offset and size inside the parameter
            C2ParamField paramField;  // the parameter's full index, offset and size
            Printer printer;
        };

        // Keeps a pointer to the prototype (which must outlive the entry's
        // registration), copies the descriptor; name and key are both `key`.
        Entry(const C2Param& proto, const C2StructDescriptor& desc, const char* key);

        const C2Param* param;
        C2StructDescriptor structDesc;
        std::string name;
        std::string key;
        uint32_t kindMask;
        std::vector<_FieldDescr> fields;
    };

    struct Initializer {
        static std::mutex mInitLock;
    };

    // Makes a new reflector, registers the parameters and logs them.
    static KX2Status Init();
    static KX2Status RegisterParams();
    static void Add(const Entry& entry);
    static void LogRegisteredParams();

    // The registered parameter types.
    static std::vector<uint32_t> ListParams();
    // The properties of the registered fields of each index's type, in order.
    static std::vector<uint32_t> PropsFor(const std::vector<C2Param::Index>& indices);
    // The parameters carrying the properties for a kind, each once, ascending.
    static std::vector<C2Param::Index> ParamsFor(const std::vector<uint32_t>& propIds,
                                                 ComponentKind kind);

    // Read access for the updater, factory and printers.
    static uint32_t TypeOf(uint32_t index) { return index & 0xFE01FFFFu; }
    static uint32_t CoreOf(uint32_t index) { return index & 0x1FFFFu; }
    // Decoder 1, encoder 2, any other kind 0.
    static uint32_t KindMaskOf(ComponentKind kind);
    // Lookups by type take any index of the type (the stream id is cleared).
    // The prototype of a type; null when the type is not registered.
    static const C2Param* PrototypeFor(uint32_t type);
    // The debug name of a type, "?" when it has none.
    static std::string DebugNameFor(uint32_t type);
    // The accepted fields of a type in registration order; null when the
    // type has no field list.
    static const std::vector<C2ParamField>* FieldsFor(uint32_t type);
    // The property a field carries; false when it has none.
    static bool PropFor(const C2ParamField& field, uint32_t* propId);
    // Field info by property (the first located field of the property) and
    // by field; null when absent.
    static const FieldInfo* FieldInfoForProp(uint32_t propId);
    static const FieldInfo* FieldInfoForField(const C2ParamField& field);
    // A copy of the struct descriptor of a core index; null when absent.
    static std::unique_ptr<C2StructDescriptor> DescriptorFor(uint32_t coreIndex);
    static std::shared_ptr<C2ParamReflector> Reflector();

  private:
    struct Tables;
    // The tables are made on first use, so that building the registry from
    // another unit's static initialisation never finds them unconstructed.
    static Tables& T();
    // The key registered for the property that serves the kind mask: for a
    // mask of 0 the first in key order, else the one with an overlapping mask.
    static const std::pair<const PropKey, uint32_t>* FindProp(uint32_t propId, uint32_t kindMask);
};

}  // namespace kx2
