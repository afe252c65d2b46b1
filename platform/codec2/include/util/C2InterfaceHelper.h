// Host stand-in for the Codec2 interface helpers: a reflector that describes
// the structs registered with it, and a small parameter helper that keeps
// declared parameters with their defaults, supported values and setters and
// answers query, config and the supported-params and supported-values
// questions over them.
//
// The helper reports the supported values it was given; it validates a
// configured value only through the parameter's setter. Every operation is
// serialised by the helper's own lock, setters included.
// Written for this project from what the library uses.
#pragma once

#include <C2.h>
#include <C2Param.h>
#include <C2Work.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

// Describes the structs registered with it.
class C2ReflectorHelper : public C2ParamReflector {
  public:
    C2ReflectorHelper() = default;
    ~C2ReflectorHelper() override = default;

    std::unique_ptr<C2StructDescriptor> describe(C2Param::CoreIndex coreIndex) const override;

    // Registers a struct; a core index already known keeps its first descriptor.
    void addStructDescriptor(const C2StructDescriptor& descriptor);

  private:
    mutable std::mutex mLock;
    std::map<uint32_t, C2StructDescriptor> mStructs;
};

class C2InterfaceHelper {
  public:
    explicit C2InterfaceHelper(std::shared_ptr<C2ReflectorHelper> reflector);
    virtual ~C2InterfaceHelper();

    C2InterfaceHelper(const C2InterfaceHelper&) = delete;
    C2InterfaceHelper& operator=(const C2InterfaceHelper&) = delete;

    std::shared_ptr<C2ReflectorHelper> getReflector() const { return mReflector; }

    // Stack parameters are filled in place when their index is declared and
    // their size matches the current value; the others are invalidated.
    // Heap parameters are new copies of the current values. The result is
    // C2_OK, or the status of the first parameter that could not be answered
    // (C2_BAD_INDEX for an undeclared index, C2_NO_MEMORY when the current
    // value does not fit the stack parameter, C2_BAD_VALUE for heap indices
    // without a vector to receive them).
    c2_status_t query(const std::vector<C2Param*>& stackParams,
                      const std::vector<C2Param::Index>& heapParamIndices, c2_blocking_t mayBlock,
                      std::vector<std::unique_ptr<C2Param>>* const heapParams) const;

    // Each parameter is checked against its declaration (index, kind and
    // size), then handed to its setter as a copy that the setter may adjust;
    // when the setter accepts it, the copy becomes the current value, is
    // written back into the caller's parameter (with updateParams) and added
    // to the changes. Refused parameters leave their current values as they
    // were and are reported in the failures; the others are still applied.
    // The result is C2_OK, or the status of the first refusal: the setter's
    // own status, C2_BAD_INDEX for an undeclared index, C2_BAD_VALUE for a
    // malformed or read-only parameter.
    c2_status_t config(const std::vector<C2Param*>& params, c2_blocking_t mayBlock,
                       std::vector<std::unique_ptr<C2SettingResult>>* const failures,
                       bool updateParams = true,
                       std::vector<std::shared_ptr<C2Param>>* const changes = nullptr);

    // One descriptor per declared parameter, in declaration order, appended.
    c2_status_t querySupportedParams(
        std::vector<std::shared_ptr<C2ParamDescriptor>>* const params) const;

    // The declared supported values of each field (the same for both query
    // types). A query's status is C2_BAD_INDEX for an undeclared parameter
    // and C2_NOT_FOUND for a field without declared values; the result is
    // the first such status, or C2_OK.
    c2_status_t querySupportedValues(std::vector<C2FieldSupportedValuesQuery>& fields,
                                     c2_blocking_t mayBlock) const;

  protected:
    // Declares one parameter of type T, whose current value the subclass
    // keeps in *holder (the helper replaces it when a setting is accepted):
    //
    //     declare<C2StoreIonUsageInfo>(&mIonUsage, "ion-usage")
    //         .withDefault(std::make_shared<C2StoreIonUsageInfo>())
    //         .withField(field, C2FieldSupportedValues::Any<int32_t>())
    //         .withSetter(SetIonUsage)
    //         .add();
    template <typename T>
    class Declaration {
      public:
        typedef std::function<c2_status_t(bool mayBlock, T& value)> Setter;

        Declaration& withDefault(std::shared_ptr<T> value) {
            mDefault = std::move(value);
            return *this;
        }
        Declaration& withAttributes(uint32_t attrib) {
            mAttrib = attrib;
            return *this;
        }
        Declaration& withField(const C2ParamField& field, const C2FieldSupportedValues& values) {
            mFields.push_back({field.fieldId(), values});
            return *this;
        }
        Declaration& withSetter(Setter setter) {
            mSetter = std::move(setter);
            return *this;
        }
        // Registers the parameter; C2_BAD_VALUE without a default value or
        // holder, C2_DUPLICATE for an index declared before.
        c2_status_t add();

      private:
        friend class C2InterfaceHelper;
        Declaration(C2InterfaceHelper* helper, std::shared_ptr<T>* holder, C2String name)
            : mHelper(helper), mHolder(holder), mName(std::move(name)) {}

        C2InterfaceHelper* mHelper;
        std::shared_ptr<T>* mHolder;
        C2String mName;
        uint32_t mAttrib = 0;
        std::shared_ptr<T> mDefault;
        std::vector<std::pair<_C2FieldId, C2FieldSupportedValues>> mFields;
        Setter mSetter;
    };

    template <typename T>
    Declaration<T> declare(std::shared_ptr<T>* holder, C2String name) {
        return Declaration<T>(this, holder, std::move(name));
    }

  private:
    // A declared parameter with its type-specific operations.
    struct Param {
        C2Param::Index index;
        uint32_t attrib;
        C2String name;
        std::vector<std::pair<_C2FieldId, C2FieldSupportedValues>> fields;
        // A copy of `p` when it is a well-formed parameter of the declared
        // type; null otherwise.
        std::function<std::shared_ptr<C2Param>(const C2Param& p)> copyChecked;
        // Runs the setter over a checked copy.
        std::function<c2_status_t(bool mayBlock, C2Param& value)> set;
        std::function<std::shared_ptr<C2Param>()> get;
        std::function<void(std::shared_ptr<C2Param>)> put;
    };

    c2_status_t addParam(Param param, const C2StructDescriptor& descriptor);
    const Param* findLocked(uint32_t index) const;

    std::shared_ptr<C2ReflectorHelper> mReflector;
    mutable std::mutex mLock;
    std::vector<Param> mParams;
};

template <typename T>
c2_status_t C2InterfaceHelper::Declaration<T>::add() {
    if (mHolder == nullptr || !mDefault) return C2_BAD_VALUE;
    std::shared_ptr<T>* holder = mHolder;
    Setter setter = mSetter;
    Param p;
    p.index = mDefault->index();
    p.attrib = mAttrib;
    p.name = mName;
    p.fields = mFields;
    p.copyChecked = [](const C2Param& in) -> std::shared_ptr<C2Param> {
        if (T::From(&in) == nullptr) return nullptr;
        return std::shared_ptr<C2Param>(C2Param::Copy(in));
    };
    p.set = [setter](bool mayBlock, C2Param& value) -> c2_status_t {
        return setter ? setter(mayBlock, *T::From(&value)) : C2_OK;
    };
    p.get = [holder]() -> std::shared_ptr<C2Param> { return *holder; };
    p.put = [holder](std::shared_ptr<C2Param> value) {
        *holder = std::static_pointer_cast<T>(std::move(value));
    };
    c2_status_t res =
        mHelper->addParam(std::move(p), C2StructDescriptor(T::CORE_INDEX, T::FieldList()));
    if (res == C2_OK) *holder = mDefault;
    return res;
}
