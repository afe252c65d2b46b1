// The store's first creation: once under concurrent Get, one temporary codec
// per row, rows without capabilities on a device without its driver; and the
// exported factory found through dlopen.
//
// These tests watch the store being made, which happens once per process:
// ctest runs each alone; run together in one process, the ones after the
// first are skipped.
#include <C2Component.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <log/log.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "component/KX2ComponentRegistry.h"
#include "component/KX2ComponentStore.h"
#include "component/KX2TestCodec.h"
#include "kx2host/android_host.h"
#include "kx2sim/V4l2Sim.h"

namespace {

using kx2::KX2ComponentStore;

// True for the first test of the process that makes the store.
bool FirstUseInProcess() {
    static bool sUsed = false;
    bool first = !sUsed;
    sUsed = true;
    return first;
}

#define REQUIRE_FRESH_PROCESS()                                                  \
    if (!FirstUseInProcess()) {                                                  \
        GTEST_SKIP() << "the store was made by an earlier test of this process"; \
    }

TEST(KX2StoreFirstUse, ConcurrentGetMakesOneStoreOnce) {
    REQUIRE_FRESH_PROCESS();
    kx2test::ScopedTestCodecs codecs;
    kx2host::LogCapture log;
    std::shared_ptr<KX2ComponentStore> a, b;
    std::thread t1([&a] { a = KX2ComponentStore::Get(); });
    std::thread t2([&b] { b = KX2ComponentStore::Get(); });
    t1.join();
    t2.join();
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    EXPECT_EQ(KX2ComponentStore::Get(), a);
    EXPECT_EQ(log.count(ANDROID_LOG_INFO, "KX2CompStore", "initializing store (vor.c2.store) ..."),
              1u);
    EXPECT_TRUE(log.contains(ANDROID_LOG_INFO, "KX2CompStore",
                             "initialized store (vor.c2.store) with 20 components"));
    EXPECT_EQ(log.count(ANDROID_LOG_INFO, "KX2CompStore", "Added capabilities for "), 20u);

    // One temporary codec per row, in registry order, made without a handler,
    // asked for its capabilities and gone again.
    std::vector<kx2test::TestCodecLog::Made> made = codecs.log().made();
    ASSERT_EQ(made.size(), 20u);
    auto row = kx2::KX2ComponentRegistry::mMap.begin();
    for (const auto& m : made) {
        SCOPED_TRACE(row->first);
        EXPECT_EQ(m.mime, row->second.mime);
        EXPECT_EQ(m.kind, row->second.kind);
        EXPECT_EQ(m.secure, row->second.secure);
        EXPECT_FALSE(m.hasHandler);
        ++row;
    }
    EXPECT_EQ(codecs.log().count("init"), 20u);
    EXPECT_EQ(codecs.log().count("getCapabilities"), 20u);
    EXPECT_EQ(codecs.log().count("destroy"), 20u);
    EXPECT_EQ(codecs.log().live(), 0u);
    for (const auto& t : a->listComponents()) {
        EXPECT_EQ(a->getCapabilitiesFor(t->name, nullptr), kx2::KX2_OK) << t->name;
    }
}

TEST(KX2StoreFirstUse, WithoutTheDriverRowsAreListedWithoutCapabilities) {
    REQUIRE_FRESH_PROCESS();
    kx2host::LogCapture log;
    std::shared_ptr<KX2ComponentStore> store = KX2ComponentStore::Get();
    ASSERT_TRUE(store);
    ASSERT_EQ(store->listComponents().size(), 20u);
    EXPECT_EQ(log.count(ANDROID_LOG_ERROR, "KX2CompStore", "Failed to get capabilities from"), 20u);
    EXPECT_TRUE(log.contains(ANDROID_LOG_INFO, "KX2CompStore",
                             "initialized store (vor.c2.store) with 20 components"));

    // Interfaces and components of such a row are made without capabilities.
    log.clear();
    std::shared_ptr<C2ComponentInterface> intf;
    ASSERT_EQ(store->createInterface("c2.vor.avc.decoder", &intf), C2_OK);
    ASSERT_TRUE(intf);
    EXPECT_TRUE(log.contains(ANDROID_LOG_ERROR, "KX2CompStore",
                             "getCapabilitiesFor: could not find caps for component "
                             "c2.vor.avc.decoder"));
    C2StreamPictureSizeInfo::output size(0u, 1, 1);
    EXPECT_EQ(intf->query_vb({&size}, {}, C2_MAY_BLOCK, nullptr), C2_CORRUPTED);
    std::shared_ptr<C2Component> comp;
    ASSERT_EQ(store->createComponent("c2.vor.avc.encoder", &comp), C2_OK);
    ASSERT_TRUE(comp);
    EXPECT_EQ(comp->intf()->getId(), intf->getId() + 1);
}

TEST(KX2StoreFirstUse, FailingCodecsLeaveTheirRowsWithoutCapabilities) {
    REQUIRE_FRESH_PROCESS();
    kx2test::TestCodecScript script;
    script.init = kx2::KX2_NO_MEMORY;
    kx2test::ScopedTestCodecs codecs(script);
    kx2host::LogCapture log;
    std::shared_ptr<KX2ComponentStore> store = KX2ComponentStore::Get();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->listComponents().size(), 20u);
    EXPECT_EQ(codecs.log().count("init"), 20u);
    EXPECT_EQ(codecs.log().count("getCapabilities"), 0u);
    EXPECT_EQ(codecs.log().live(), 0u);
    EXPECT_EQ(log.count(ANDROID_LOG_ERROR, "KX2CompStore", "Failed to get capabilities from"), 20u);
    EXPECT_EQ(store->getCapabilitiesFor("c2.vor.hevc.decoder", nullptr), kx2::KX2_NOT_FOUND);
}

TEST(KX2StoreFirstUse, WithTheSimulatedDriverEveryRowHasCapabilities) {
    REQUIRE_FRESH_PROCESS();
    kx2sim::Simulator& sim = kx2sim::Install();
    kx2host::LogCapture log;
    std::shared_ptr<KX2ComponentStore> store = KX2ComponentStore::Get();
    ASSERT_TRUE(store);
    EXPECT_EQ(log.count(ANDROID_LOG_INFO, "KX2CompStore", "Added capabilities for "), 20u);
    EXPECT_EQ(log.count(ANDROID_LOG_ERROR, "KX2CompStore", "Failed to get capabilities from"), 0u);
    for (const auto& t : store->listComponents()) {
        EXPECT_EQ(store->getCapabilitiesFor(t->name, nullptr), kx2::KX2_OK) << t->name;
    }
    // One session per row, each probed and closed again.
    EXPECT_EQ(sim.sessions().size(), 20u);
    EXPECT_EQ(sim.openSessions(), 0u);
    for (const auto& session : sim.sessions()) {
        EXPECT_TRUE(session->closed());
        EXPECT_TRUE(session->subscribed().empty());
    }
    EXPECT_EQ(sim.stalls(), 0u);
    sim.reset();
    kx2sim::Uninstall();
}

TEST(KX2StoreFirstUse, ExportedFactoryThroughDlopen) {
    // The factory works whether or not the store exists already.
    FirstUseInProcess();
    void* lib = dlopen("libkxcodec2.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto create = reinterpret_cast<C2ComponentFactory::CreateCodec2FactoryFunc>(
        dlsym(lib, "CreateCodec2Factory"));
    auto destroy = reinterpret_cast<C2ComponentFactory::DestroyCodec2FactoryFunc>(
        dlsym(lib, "DestroyCodec2Factory"));
    ASSERT_NE(create, nullptr);
    ASSERT_NE(destroy, nullptr);

    kx2host::LogCapture log;
    C2ComponentFactory* factory = create();
    ASSERT_NE(factory, nullptr);
    EXPECT_TRUE(log.contains(ANDROID_LOG_INFO, "KX2Comp", "in CreateCodec2Factory"));
    std::shared_ptr<C2Component> comp;
    ASSERT_EQ(factory->createComponent(1234, &comp, nullptr), C2_OK);
    ASSERT_TRUE(comp);
    EXPECT_EQ(comp->intf()->getName(), "c2.vor.avc.encoder");
    EXPECT_TRUE(log.contains(ANDROID_LOG_INFO, "KX2Comp", "createComponent(): c2.vor.avc.encoder"));
    std::shared_ptr<C2ComponentInterface> intf;
    ASSERT_EQ(factory->createInterface(1234, &intf, nullptr), C2_OK);
    EXPECT_EQ(intf->getName(), "c2.vor.avc.encoder");
    comp.reset();
    intf.reset();
    destroy(factory);

    // A null factory is only logged.
    log.clear();
    destroy(nullptr);
    EXPECT_TRUE(log.contains(ANDROID_LOG_INFO, "KX2Comp", "in DestroyCodec2Factory"));
    EXPECT_EQ(log.lines().size(), 1u);
    // The library stays loaded: what it keeps for the process's life (its
    // tables, its store) stays reachable.
}

}  // namespace
