#pragma once
// The GEOS plumbing the geometry files share: one context per thread, owned
// geometries, checked calls (with the test seam that fails one of them) and
// the CPU budget a long computation gives up at. Internal to the analysis.

#include <geos_c.h>

#include <memory>
#include <span>
#include <string>

#include "coverage_geometry.h"
#include "vertex.h"

namespace qo::geos_support {

// The text of the error a computation that ran out of its budget fails with.
inline constexpr const char* kTooComplex = "the geometry is too complex to finish in time";

// An error GEOS reported from its own robustness checks ("side location
// conflict", "unable to assign hole to a shell"): the same region can still be
// made another way. Running out of budget, or an injected failure, is final.
class GeosTopologyError : public GeometryError {
public:
    using GeometryError::GeometryError;
};

// Between GEOS calls, where many short calls add up: throws GeometryError once
// this thread's budget is spent.
void spend_budget();

// Sets this thread's budget (kGeometryBudgetSeconds, or the test seam's) for
// one computation.
class BudgetScope {
public:
    BudgetScope();
    ~BudgetScope();
    BudgetScope(const BudgetScope&) = delete;
    BudgetScope& operator=(const BudgetScope&) = delete;
};

// True when this call is the one a test asked to fail (inject_geometry_failure).
bool injected();

// One GEOS context per thread: a context must never be used by two threads at once.
struct GeosContext {
    GEOSContextHandle_t handle = nullptr;
    GEOSMakeValidParams* make_valid = nullptr;
    std::string message;  // the last error GEOS reported on this context

    GeosContext();
    ~GeosContext();
    GeosContext(const GeosContext&) = delete;
    GeosContext& operator=(const GeosContext&) = delete;

    // `reported`: GEOS returned its failure value, rather than a test injecting one.
    [[noreturn]] void fail(const char* what, bool reported = true);
};

// This thread's context; throws GeometryError when GEOS could not be started.
GeosContext& geos();

struct GeometryDeleter {
    GEOSContextHandle_t handle;
    void operator()(GEOSGeometry* geometry) const { GEOSGeom_destroy_r(handle, geometry); }
};
using Geometry = std::unique_ptr<GEOSGeometry, GeometryDeleter>;

// Takes a geometry a GEOS call returned; null (or an injected failure) throws.
Geometry checked(GeosContext& context, GEOSGeometry* result, const char* what);

// GEOS's int and char results: `failed` is the value it returns on an exception.
template <typename Result>
Result checked_value(GeosContext& context, Result result, Result failed, const char* what) {
    if (result == failed) context.fail(what);
    if (injected()) context.fail(what, false);
    return result;
}

// The closed ring of a vertex list as one polygon; the list has three distinct vertices.
Geometry polygon_of(GeosContext& context, std::span<const Vertex> vertices);

}  // namespace qo::geos_support
