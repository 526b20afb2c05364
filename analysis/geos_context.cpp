#include "geos_context.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <stdexcept>
#include <vector>

namespace qo {

namespace {

std::atomic<int> injected_failure{0};
std::atomic<double> budget_seconds{kGeometryBudgetSeconds};

double seconds_of(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The thread's CPU time at which its current computation gives up; 0 for none.
thread_local double give_up_at = 0.0;
// The thread's CPU clock costs a system call, so it is read at most every 10 ms
// of (coarse, nearly free) wall time.
thread_local double next_reading = 0.0;

bool over_budget() {
    if (give_up_at == 0.0) return false;
    const double now = seconds_of(CLOCK_MONOTONIC_COARSE);
    if (now < next_reading) return false;
    next_reading = now + 0.01;
    return seconds_of(CLOCK_THREAD_CPUTIME_ID) > give_up_at;
}

// GEOS calls this from inside long operations (from a few to many thousand
// times a second), on whatever thread runs them. Throwing here ends only this
// thread's operation: GEOS unwinds as for its own interruption and its C API
// reports the error, so the call returns nothing.
void check_budget() {
    if (over_budget()) throw std::runtime_error(geos_support::kTooComplex);
}

// Installed before main, while no thread can be inside GEOS yet.
[[maybe_unused]] const bool budget_installed = (GEOS_interruptRegisterCallback(&check_budget), true);

void on_geos_error(const char* text, void* self) {
    static_cast<geos_support::GeosContext*>(self)->message = text != nullptr ? text : "";
}

}  // namespace

void inject_geometry_failure(int call) { injected_failure.store(std::max(call, 0)); }

void set_geometry_budget(double seconds) { budget_seconds.store(seconds); }

namespace geos_support {

void spend_budget() {
    if (over_budget()) throw GeometryError(kTooComplex);
}

BudgetScope::BudgetScope() {
    const double seconds = budget_seconds.load();
    give_up_at = seconds > 0.0 ? seconds_of(CLOCK_THREAD_CPUTIME_ID) + seconds : 0.0;
    next_reading = 0.0;
}

BudgetScope::~BudgetScope() { give_up_at = 0.0; }

bool injected() {
    int left = injected_failure.load(std::memory_order_relaxed);
    while (left > 0) {
        if (injected_failure.compare_exchange_weak(left, left - 1, std::memory_order_relaxed))
            return left == 1;
    }
    return false;
}

GeosContext::GeosContext() {
    handle = GEOS_init_r();
    if (handle == nullptr) return;
    GEOSContext_setErrorMessageHandler_r(handle, &on_geos_error, this);
    make_valid = GEOSMakeValidParams_create_r(handle);
    // The structure method keeps every piece a ring encloses (a bow-tie's two
    // lobes, a pentagram's centre); collapsed parts (lines, points) are dropped.
    if (make_valid != nullptr &&
        (GEOSMakeValidParams_setMethod_r(handle, make_valid, GEOS_MAKE_VALID_STRUCTURE) == 0 ||
         GEOSMakeValidParams_setKeepCollapsed_r(handle, make_valid, 0) == 0)) {
        GEOSMakeValidParams_destroy_r(handle, make_valid);
        make_valid = nullptr;
    }
}

GeosContext::~GeosContext() {
    if (make_valid != nullptr) GEOSMakeValidParams_destroy_r(handle, make_valid);
    if (handle != nullptr) GEOS_finish_r(handle);
}

void GeosContext::fail(const char* what, bool reported) {
    std::string text = std::string("GEOS ") + what + " failed";
    const bool topology = reported && !message.empty() && message.find(kTooComplex) == std::string::npos;
    if (!message.empty()) text += ": " + message;
    message.clear();
    if (topology) throw GeosTopologyError(text);
    throw GeometryError(text);
}

GeosContext& geos() {
    thread_local GeosContext context;
    if (context.handle == nullptr || context.make_valid == nullptr) {
        throw GeometryError("GEOS could not be started on this thread");
    }
    return context;
}

Geometry checked(GeosContext& context, GEOSGeometry* result, const char* what) {
    Geometry owned(result, GeometryDeleter{context.handle});
    if (owned == nullptr) context.fail(what);
    if (injected()) context.fail(what, false);
    return owned;
}

Geometry polygon_of(GeosContext& context, std::span<const Vertex> vertices) {
    if (vertices.size() >= std::numeric_limits<unsigned int>::max())
        throw GeometryError("polygon has too many vertices");
    thread_local std::vector<double> coordinates;
    coordinates.clear();
    coordinates.reserve(2 * (vertices.size() + 1));
    for (const Vertex& v : vertices) {
        coordinates.push_back(v.x);
        coordinates.push_back(v.y);
    }
    coordinates.push_back(vertices.front().x);
    coordinates.push_back(vertices.front().y);
    const auto points = static_cast<unsigned int>(vertices.size() + 1);
    GEOSCoordSequence* sequence =
        GEOSCoordSeq_copyFromBuffer_r(context.handle, coordinates.data(), points, 0, 0);
    if (sequence == nullptr) context.fail("coordinate sequence");
    // The ring takes the sequence and the polygon the ring, whatever the outcome.
    Geometry ring = checked(context, GEOSGeom_createLinearRing_r(context.handle, sequence), "ring");
    return checked(context, GEOSGeom_createPolygon_r(context.handle, ring.release(), nullptr, 0), "polygon");
}

}  // namespace geos_support

}  // namespace qo
