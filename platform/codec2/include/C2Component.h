// Host stand-in for the Codec2 component layer: components with their
// listener and traits, component interfaces, component stores and the
// factory a component library exports.
//
// This header declares its classes before it pulls in the work header, whose
// configuration header refers back to C2Component's enumerations; it must
// not include C2Config.h (directly or through C2Work.h) before C2Component
// is complete.
// Written for this project from what the library uses.
#pragma once

#include <C2.h>
#include <C2Buffer.h>
#include <C2Enum.h>
#include <C2Param.h>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <vector>

struct C2Work;
struct C2WorkOutline;
struct C2SettingResult;
class C2ComponentInterface;

class C2Component {
  public:
    // clang-format off
    C2ENUM_MEMBER(kind_t, uint32_t,
        KIND_OTHER,
        KIND_DECODER,
        KIND_ENCODER)

    C2ENUM_MEMBER(domain_t, uint32_t,
        DOMAIN_OTHER,
        DOMAIN_VIDEO,
        DOMAIN_AUDIO,
        DOMAIN_IMAGE)
    // clang-format on

    typedef uint32_t rank_t;

    // What a store tells of a component before it is made.
    struct Traits {
        C2String name;
        domain_t domain = DOMAIN_OTHER;
        kind_t kind = KIND_OTHER;
        rank_t rank = 0;
        C2String mediaType;
        std::vector<C2String> aliases;
    };

    // Receives a component's results. Calls may come from any thread of the
    // component and must not block.
    class Listener {
      public:
        virtual void onWorkDone_nb(std::weak_ptr<C2Component> component,
                                   std::list<std::unique_ptr<C2Work>> workItems) = 0;
        virtual void onTripped_nb(std::weak_ptr<C2Component> component,
                                  std::vector<std::shared_ptr<C2SettingResult>> settingResult) = 0;
        virtual void onError_nb(std::weak_ptr<C2Component> component, uint32_t errorCode) = 0;
        virtual ~Listener() = default;
    };

    enum flush_mode_t : uint32_t {
        FLUSH_COMPONENT,
        FLUSH_CHAIN,
    };

    enum drain_mode_t : uint32_t {
        DRAIN_COMPONENT_WITH_EOS,
        DRAIN_COMPONENT_NO_EOS,
        DRAIN_CHAIN,
    };

    virtual c2_status_t setListener_vb(const std::shared_ptr<Listener>& listener,
                                       c2_blocking_t mayBlock) = 0;
    virtual c2_status_t queue_nb(std::list<std::unique_ptr<C2Work>>* const items) = 0;
    virtual c2_status_t announce_nb(const std::vector<C2WorkOutline>& items) = 0;
    virtual c2_status_t flush_sm(flush_mode_t mode,
                                 std::list<std::unique_ptr<C2Work>>* const flushedWork) = 0;
    virtual c2_status_t drain_nb(drain_mode_t mode) = 0;
    virtual c2_status_t start() = 0;
    virtual c2_status_t stop() = 0;
    virtual c2_status_t reset() = 0;
    virtual c2_status_t release() = 0;
    virtual std::shared_ptr<C2ComponentInterface> intf() = 0;

    virtual ~C2Component() = default;
};

// The parameters of one component (or of a component not made yet).
class C2ComponentInterface {
  public:
    virtual C2String getName() const = 0;
    virtual c2_node_id_t getId() const = 0;

    // Fills the stack parameters in place and appends new heap parameters
    // for the indices asked for.
    virtual c2_status_t query_vb(const std::vector<C2Param*>& stackParams,
                                 const std::vector<C2Param::Index>& heapParamIndices,
                                 c2_blocking_t mayBlock,
                                 std::vector<std::unique_ptr<C2Param>>* const heapParams) const = 0;
    // Applies the parameters; what cannot be applied is reported in failures.
    virtual c2_status_t config_vb(
        const std::vector<C2Param*>& params, c2_blocking_t mayBlock,
        std::vector<std::unique_ptr<C2SettingResult>>* const failures) = 0;

    virtual c2_status_t createTunnel_sm(c2_node_id_t targetComponent) = 0;
    virtual c2_status_t releaseTunnel_sm(c2_node_id_t targetComponent) = 0;

    virtual c2_status_t querySupportedParams_nb(
        std::vector<std::shared_ptr<C2ParamDescriptor>>* const params) const = 0;
    virtual c2_status_t querySupportedValues_vb(std::vector<C2FieldSupportedValuesQuery>& fields,
                                                c2_blocking_t mayBlock) const = 0;

    virtual ~C2ComponentInterface() = default;
};

// A collection of components, made by name, with parameters of its own.
class C2ComponentStore {
  public:
    virtual C2String getName() const = 0;
    virtual c2_status_t createComponent(C2String name,
                                        std::shared_ptr<C2Component>* const component) = 0;
    virtual c2_status_t createInterface(C2String name,
                                        std::shared_ptr<C2ComponentInterface>* const interface) = 0;
    virtual std::vector<std::shared_ptr<const C2Component::Traits>> listComponents() = 0;
    virtual c2_status_t copyBuffer(std::shared_ptr<C2GraphicBuffer> src,
                                   std::shared_ptr<C2GraphicBuffer> dst) = 0;

    virtual c2_status_t query_sm(const std::vector<C2Param*>& stackParams,
                                 const std::vector<C2Param::Index>& heapParamIndices,
                                 std::vector<std::unique_ptr<C2Param>>* const heapParams) const = 0;
    virtual c2_status_t config_sm(
        const std::vector<C2Param*>& params,
        std::vector<std::unique_ptr<C2SettingResult>>* const failures) = 0;
    virtual std::shared_ptr<C2ParamReflector> getParamReflector() const = 0;
    virtual c2_status_t querySupportedParams_nb(
        std::vector<std::shared_ptr<C2ParamDescriptor>>* const params) const = 0;
    virtual c2_status_t querySupportedValues_sm(
        std::vector<C2FieldSupportedValuesQuery>& fields) const = 0;

    virtual ~C2ComponentStore() = default;
};

// What a component library hands out through its exported entry points.
class C2ComponentFactory {
  public:
    typedef std::function<void(C2Component*)> ComponentDeleter;
    typedef std::function<void(C2ComponentInterface*)> InterfaceDeleter;

    virtual c2_status_t createComponent(
        c2_node_id_t id, std::shared_ptr<C2Component>* const component,
        ComponentDeleter deleter = std::default_delete<C2Component>()) = 0;
    virtual c2_status_t createInterface(
        c2_node_id_t id, std::shared_ptr<C2ComponentInterface>* const interface,
        InterfaceDeleter deleter = std::default_delete<C2ComponentInterface>()) = 0;

    virtual ~C2ComponentFactory() = default;

    // The entry points, as a loader finds them in the library.
    typedef C2ComponentFactory* (*CreateCodec2FactoryFunc)(void);
    typedef void (*DestroyCodec2FactoryFunc)(C2ComponentFactory*);
};

// The work types complete what the declarations above name.
#include <C2Work.h>
