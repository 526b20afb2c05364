#include "visual_angle.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

namespace qo {

namespace {

constexpr double kDegreesPerRadian = 180.0 / std::numbers::pi;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Every length below is kept as a mantissa of modest size times a power of two
// carried apart, so that no product of lengths overflows or underflows, from a
// 1e-300 mm viewing distance to 1e200 px coordinates. Scaling by a power of two
// is exact, so this costs no precision.
int binary_exponent(double magnitude) {
    const int biased = static_cast<int>(std::bit_cast<std::uint64_t>(magnitude) >> 52) & 0x7ff;
    if (biased != 0) return biased - 1022;  // frexp's exponent, without a library call per vertex
    int exponent = 0;                       // zero or subnormal
    std::frexp(magnitude, &exponent);
    return exponent;
}

// ldexp: a product with an exact power of two wherever that power is a normal double.
double times_power_of_two(double value, int exponent) {
    if (exponent < -1022 || exponent > 1023) return std::ldexp(value, exponent);
    return value * std::bit_cast<double>(static_cast<std::uint64_t>(exponent + 1023) << 52);
}

// Lengths taken as they are, without the scaling, where it would change no bit:
// every length 0 or within [2^-60, 2^60] mm keeps every product and quotient
// below a normal double, scaled or not, so both give the same figures.
constexpr double kPlainLeast = 0x1p-60;
constexpr double kPlainMost = 0x1p60;

bool plain_length(double length) {
    const double magnitude = std::fabs(length);
    return (magnitude >= kPlainLeast && magnitude <= kPlainMost) || magnitude == 0;
}

// The angle at the eye between the directions to two points on one screen axis,
// `low` and `high` mm from the centre, with `span` = high − low formed from
// stimulus coordinates. atan2(cross, dot) of the two directions, rather than a
// difference of two arctangents, keeps a narrow AOI far off-centre exact.
double axis_angle(double low, double high, double span, double distance) {
    if (!(std::isfinite(low) && std::isfinite(high) && std::isfinite(span))) return kNaN;
    if (plain_length(low) && plain_length(high) && plain_length(span) && plain_length(distance) &&
        distance != 0) {
        // The same quotients without the scaling, which would change no bit here.
        const double norms =
            std::sqrt(low * low + distance * distance) * std::sqrt(high * high + distance * distance);
        return std::atan2(distance * span / norms, (low * high + distance * distance) / norms) *
               kDegreesPerRadian;
    }
    const int low_exponent = binary_exponent(std::max(std::fabs(low), distance));
    const int high_exponent = binary_exponent(std::max(std::fabs(high), distance));
    const double low_x = times_power_of_two(low, -low_exponent);
    const double low_z = times_power_of_two(distance, -low_exponent);
    const double high_x = times_power_of_two(high, -high_exponent);
    const double high_z = times_power_of_two(distance, -high_exponent);
    const double norms =
        std::sqrt(low_x * low_x + low_z * low_z) * std::sqrt(high_x * high_x + high_z * high_z);
    const int distance_exponent = binary_exponent(distance);
    const int span_exponent = binary_exponent(span);
    const double cross = times_power_of_two(
        times_power_of_two(distance, -distance_exponent) * times_power_of_two(span, -span_exponent) / norms,
        distance_exponent + span_exponent - low_exponent - high_exponent);
    const double dot = (low_x * high_x + low_z * high_z) / norms;
    return std::atan2(cross, dot) * kDegreesPerRadian;
}

// A step Q − P in the screen's plane divided by |Q|: (x, y)·2^exponent. The
// step is formed from stimulus coordinates, so that a tiny triangle keeps its
// digits.
struct Step {
    double x, y;
    int exponent;
};

// 1/`inverse_norm`·2^`norm_exponent` = |Q|.
Step scaled_step(double dx, double dy, double inverse_norm, int norm_exponent) {
    const int exponent = binary_exponent(std::max(std::fabs(dx), std::fabs(dy)));
    return {times_power_of_two(dx, -exponent) * inverse_norm,
            times_power_of_two(dy, -exponent) * inverse_norm, exponent - norm_exponent};
}

// One vertex P = (X, Y, D) seen from the eye. Only for finite input.
struct Ray {
    double ux, uy, uz;  // P/|P|
    double norm;        // |P| = norm·2^exponent, norm in [0.5, √3)
    int exponent;
    Step from_apex;  // (P − P0)/|P|, P0 the fan's apex
};

// make_ray without the scaling.
Ray make_plain_ray(Vertex position, double distance, double apex_dx, double apex_dy) {
    const double norm = std::sqrt(position.x * position.x + position.y * position.y + distance * distance);
    const double inverse = 1.0 / norm;
    return {position.x * inverse,
            position.y * inverse,
            distance * inverse,
            norm,
            0,
            Step{apex_dx * inverse, apex_dy * inverse, 0}};
}

Ray make_ray(Vertex position, double distance, double apex_dx, double apex_dy) {
    const int exponent = binary_exponent(std::max({std::fabs(position.x), std::fabs(position.y), distance}));
    const double px = times_power_of_two(position.x, -exponent);
    const double py = times_power_of_two(position.y, -exponent);
    const double pz = times_power_of_two(distance, -exponent);
    const double norm = std::sqrt(px * px + py * py + pz * pz);
    const double inverse = 1.0 / norm;
    return {px * inverse, py * inverse, pz * inverse,
            norm,         exponent,     scaled_step(apex_dx, apex_dy, inverse, exponent)};
}

// Solid angles of triangles seen from the eye, by Van Oosterom and Strackee:
// tan(Ω/2) = det(a, b, c) / (|a||b||c| + (a·b)|c| + (a·c)|b| + (b·c)|a|),
// signed like the triangle's winding on the screen. Divided by |a||b||c| the
// denominator is 1 + â·b̂ + â·ĉ + b̂·ĉ; as every point lies in the plane z = D
// the determinant is D·cross(b − a, c − a).

// Two vertices P and Q, with `step` = (Q − P)/|Q|: cross(P, Q)/(|P||Q|) and
// 1 + p̂·q̂, the latter taken as |p̂ × q̂|²/(1 − p̂·q̂) where it would cancel,
// |p̂ × q̂|² being (D/|P|)²·|Q − P|²/|Q|² + cross², so that both keep their
// digits however nearly opposite P and Q lie as seen from the eye.
struct Pair {
    double cross;
    double one_plus_cosine;
};

Pair pair_of(const Ray& p, const Ray& q, const Step& step, double distance) {
    const double cross = times_power_of_two(p.ux * step.y - p.uy * step.x, step.exponent);
    const double cosine = p.ux * q.ux + p.uy * q.uy + p.uz * q.uz;
    if (cosine >= 0) return {cross, 1.0 + cosine};
    const int distance_exponent = binary_exponent(distance);
    const double along = times_power_of_two(times_power_of_two(distance, -distance_exponent) / p.norm *
                                                std::sqrt(step.x * step.x + step.y * step.y),
                                            distance_exponent - p.exponent + step.exponent);
    return {cross, (along * along + cross * cross) / (1.0 - cosine)};
}

// The half angle of the triangle (F, P, Q), F the foot of the perpendicular:
// its denominator 1 + p̂·q̂ + p̂_z + q̂_z has no negative term.
double foot_half_angle(const Ray& p, const Ray& q, const Pair& pair) {
    return std::atan2(pair.cross, pair.one_plus_cosine + p.uz + q.uz);
}

// A sum of angles atan2(y, x), kept as the product of the points (x, y) so
// that one atan2 serves a whole run of small ones: while the product and the
// next point both lie right of the y-axis, the angle of their product is the
// sum of theirs, and still within (−π, π).
//
// Only the angle counts, so the product is brought back to a length near 1 by
// an exact power of two. With `kLazy` that happens only when the length leaves
// [2^-32, 2^32] and before each atan2, which gives the same bits as doing it
// after every point as long as nothing comes near the ends of the double
// range: true for the points of the plain path, whose x is at least 1e-6 and
// whose length is at most 4.
template <bool kLazy>
class AngleSum {
public:
    void add(double x, double y) {
        if (x <= 0) {
            flush();
            radians_ += std::atan2(y, x);
            return;
        }
        double re = re_ * x - im_ * y;
        double im = re_ * y + im_ * x;
        if (re <= 0) {
            if constexpr (kLazy) {
                normalise();
                re = re_ * x - im_ * y;
                im = re_ * y + im_ * x;
            }
            radians_ += std::atan2(im, re);
            re_ = 1;
            im_ = 0;
            return;
        }
        re_ = re;
        im_ = im;
        if constexpr (kLazy) {
            const double length = std::max(re, std::fabs(im));
            if (length >= 0x1p-32 && length <= 0x1p32) return;
        }
        normalise();
    }
    double radians() {
        flush();
        return radians_;
    }

private:
    // Not on (1, 0), which never reaches an atan2: the first point replaces it.
    void normalise() {
        const int exponent = binary_exponent(std::max(re_, std::fabs(im_)));
        re_ = times_power_of_two(re_, -exponent);
        im_ = times_power_of_two(im_, -exponent);
    }
    void flush() {
        if (im_ != 0) {
            if constexpr (kLazy) normalise();
            radians_ += std::atan2(im_, re_);
        }
        re_ = 1;
        im_ = 0;
    }
    double re_ = 1;
    double im_ = 0;
    double radians_ = 0;
};

// Below this the fan triangle's own denominator is mostly rounding: its three
// corners span about a half-turn around the eye, which only happens with the
// eye nearly on the screen or an AOI reaching far beyond it.
constexpr double kLeastDenominator = 1e-6;

enum class Fan {
    done,
    not_finite,  // a vertex maps to a non-finite point
    not_plain,   // a length or a triangle that needs the scaled path
};

// The sum of the fan triangles' signed half solid angles into `radians`. With
// `kPlain` the lengths are taken as they are, and any length outside the plain
// range, or a triangle spanning about half a turn, gives up for the scaled path.
template <bool kPlain>
Fan fan_half_angles(std::span<const Vertex> vertices, const ScreenMapping& mapping, double& radians) {
    const double distance = mapping.distance_mm;
    const Vertex apex = vertices.front();
    const int distance_exponent = binary_exponent(distance);
    const double distance_mantissa = times_power_of_two(distance, -distance_exponent);
    Ray first{};
    Ray previous{};
    Vertex previous_vertex = apex;
    double apex_factor = 0;  // D/|P0| = apex_factor·2^apex_exponent
    int apex_exponent = 0;
    double previous_cosine = 0;  // P̂0·P̂ of the previous vertex
    AngleSum<kPlain> half_angles;
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        const Vertex v = vertices[i];
        const Vertex position = screen_position_mm(mapping, v);
        const double dx = (v.x - apex.x) * mapping.x_mm_per_px;
        const double dy = (v.y - apex.y) * mapping.y_mm_per_px;
        if constexpr (kPlain) {
            if (!(plain_length(position.x) && plain_length(position.y) && plain_length(dx) &&
                  plain_length(dy)))
                return Fan::not_plain;
        } else if (!(std::isfinite(position.x) && std::isfinite(position.y) && std::isfinite(dx) &&
                     std::isfinite(dy))) {
            return Fan::not_finite;
        }
        const Ray ray =
            kPlain ? make_plain_ray(position, distance, dx, dy) : make_ray(position, distance, dx, dy);
        const double cosine = first.ux * ray.ux + first.uy * ray.uy + first.uz * ray.uz;
        if (i == 0) {
            first = ray;
            apex_factor = distance_mantissa / ray.norm;
            apex_exponent = distance_exponent - ray.exponent;
        } else if (i >= 2) {
            // The triangle (P0, previous, ray): D/|P0| · cross((Pi − P0)/|Pi|, (Pj − P0)/|Pj|).
            const Step& b = previous.from_apex;
            const Step& c = ray.from_apex;
            const double determinant = times_power_of_two(apex_factor * (b.x * c.y - b.y * c.x),
                                                          apex_exponent + b.exponent + c.exponent);
            const double denominator = 1.0 + previous_cosine + cosine +
                                       (previous.ux * ray.ux + previous.uy * ray.uy + previous.uz * ray.uz);
            if (std::fabs(denominator) >= kLeastDenominator) {
                half_angles.add(denominator, determinant);
            } else if constexpr (kPlain) {
                return Fan::not_plain;
            } else {
                // The denominator from |det + i·denominator|² = 2(1 + â·b̂)(1 + b̂·ĉ)(1 + â·ĉ),
                // whose factors keep their digits, and its sign from the sum of
                // the three triangles the fan triangle makes with F, exact to
                // rounding in absolute terms.
                const Step edge = scaled_step((v.x - previous_vertex.x) * mapping.x_mm_per_px,
                                              (v.y - previous_vertex.y) * mapping.y_mm_per_px, 1.0 / ray.norm,
                                              ray.exponent);
                const Pair ab = pair_of(first, previous, b, distance);
                const Pair bc = pair_of(previous, ray, edge, distance);
                const Pair ac = pair_of(first, ray, c, distance);
                const double foot_sum = foot_half_angle(first, previous, ab) +
                                        foot_half_angle(previous, ray, bc) - foot_half_angle(first, ray, ac);
                const double squared = 2.0 * ab.one_plus_cosine * bc.one_plus_cosine * ac.one_plus_cosine -
                                       determinant * determinant;
                const double magnitude = std::sqrt(std::max(squared, 0.0));
                half_angles.add(std::fabs(foot_sum) < std::numbers::pi / 2 ? magnitude : -magnitude,
                                determinant);
            }
        }
        previous = ray;
        previous_vertex = v;
        previous_cosine = cosine;
    }
    radians = half_angles.radians();
    return Fan::done;
}

}  // namespace

bool viewing_geometry_is_set(const ViewingGeometry& geometry) {
    for (const double value : {geometry.screen_width_px, geometry.screen_height_px, geometry.screen_width_mm,
                               geometry.screen_height_mm, geometry.viewing_distance_mm}) {
        if (!(std::isfinite(value) && value > 0)) return false;
    }
    return true;
}

double pixels_per_degree_at_centre(const ViewingGeometry& geometry) {
    const double half_degree = std::numbers::pi / 360.0;
    return 2.0 * geometry.viewing_distance_mm * std::tan(half_degree) * geometry.screen_width_px /
           geometry.screen_width_mm;
}

ScreenMapping screen_mapping(const ViewingGeometry& geometry, double stimulus_width, double stimulus_height) {
    double scale = 1.0;
    if (geometry.placement == StimulusPlacement::fit)
        scale =
            std::min(geometry.screen_width_px / stimulus_width, geometry.screen_height_px / stimulus_height);
    return {scale,
            (geometry.screen_width_px - scale * stimulus_width) / 2,
            (geometry.screen_height_px - scale * stimulus_height) / 2,
            scale * geometry.screen_width_mm / geometry.screen_width_px,
            scale * geometry.screen_height_mm / geometry.screen_height_px,
            stimulus_width,
            stimulus_height,
            geometry.viewing_distance_mm};
}

Vertex screen_position_mm(const ScreenMapping& mapping, Vertex stimulus_point) {
    return {(stimulus_point.x - mapping.stimulus_width / 2) * mapping.x_mm_per_px,
            (stimulus_point.y - mapping.stimulus_height / 2) * mapping.y_mm_per_px};
}

VisualAngle polygon_visual_angle(std::span<const Vertex> vertices, const ScreenMapping& mapping) {
    VisualAngle angle;
    if (vertices.empty()) return angle;
    const double distance = mapping.distance_mm;
    if (!std::isfinite(distance)) return {kNaN, kNaN, kNaN};

    double radians = 0;
    Fan fan = Fan::not_plain;
    if (plain_length(distance) && distance != 0) fan = fan_half_angles<true>(vertices, mapping, radians);
    if (fan == Fan::not_plain) fan = fan_half_angles<false>(vertices, mapping, radians);
    if (fan == Fan::not_finite) return {kNaN, kNaN, kNaN};

    double x_min = vertices.front().x;
    double x_max = x_min;
    double y_min = vertices.front().y;
    double y_max = y_min;
    for (const Vertex v : vertices) {
        x_min = std::min(x_min, v.x);
        x_max = std::max(x_max, v.x);
        y_min = std::min(y_min, v.y);
        y_max = std::max(y_max, v.y);
    }
    const auto axis = [distance](double low, double high, double centre, double mm_per_px) {
        return axis_angle((low - centre) * mm_per_px, (high - centre) * mm_per_px, (high - low) * mm_per_px,
                          distance);
    };
    angle.width_deg = axis(x_min, x_max, mapping.stimulus_width / 2, mapping.x_mm_per_px);
    angle.height_deg = axis(y_min, y_max, mapping.stimulus_height / 2, mapping.y_mm_per_px);
    angle.solid_angle_deg2 = std::fabs(2.0 * radians) * kDegreesPerRadian * kDegreesPerRadian;
    return angle;
}

VisualAngle stimulus_visual_angle(const ScreenMapping& mapping) {
    const double w = mapping.stimulus_width;
    const double h = mapping.stimulus_height;
    const Vertex corners[] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    return polygon_visual_angle(corners, mapping);
}

}  // namespace qo
