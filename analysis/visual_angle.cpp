#include "visual_angle.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <utility>

namespace qo {

namespace {

constexpr double kDegreesPerRadian = 180.0 / std::numbers::pi;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Every length below is kept as a mantissa of modest size times a power of two
// carried apart, so that no product of lengths overflows or underflows, from
// the smallest viewing distance a double holds to the largest, and coordinates
// out to where a difference of two of them leaves the double range. Scaling
// by a power of two is exact, so this costs no precision.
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

// A value kept as m·2^e: the products of several small lengths in the
// triangles below leave the double range long before their ratios do.
struct Wide {
    double m = 0;
    int e = 0;
};

Wide wide(double value, int exponent = 0) {
    if (value == 0) return {};
    const int own = binary_exponent(value);
    return {times_power_of_two(value, -own), exponent + own};
}
Wide operator*(Wide a, Wide b) { return wide(a.m * b.m, a.e + b.e); }
Wide operator/(Wide a, Wide b) { return wide(a.m / b.m, a.e - b.e); }
Wide operator-(Wide a) { return {-a.m, a.e}; }
Wide operator+(Wide a, Wide b) {
    if (a.m == 0) return b;
    if (b.m == 0) return a;
    const int e = std::max(a.e, b.e);
    return wide(times_power_of_two(a.m, a.e - e) + times_power_of_two(b.m, b.e - e), e);
}
Wide operator-(Wide a, Wide b) { return a + -b; }
Wide square_root(Wide a) {
    if (!(a.m > 0)) return {};
    const int odd = a.e & 1;
    return wide(std::sqrt(times_power_of_two(a.m, odd)), (a.e - odd) / 2);
}

// D/|P|, the cosine between P and the perpendicular.
Wide eye_cosine(const Ray& p, double distance) {
    const int distance_exponent = binary_exponent(distance);
    return wide(times_power_of_two(distance, -distance_exponent) / p.norm, distance_exponent - p.exponent);
}

// Two vertices P and Q, with `step` = (Q − P)/|Q|: cross(P, Q)/(|P||Q|) and
// 1 + p̂·q̂, the latter taken as |p̂ × q̂|²/(1 − p̂·q̂) where it would cancel,
// |p̂ × q̂|² being (D/|P|)²·|Q − P|²/|Q|² + cross², so that both keep their
// digits however nearly opposite P and Q lie as seen from the eye.
struct Pair {
    Wide cross;
    Wide one_plus_cosine;
};

Pair pair_of(const Ray& p, const Ray& q, const Step& step, double distance) {
    const Wide cross = wide(p.ux * step.y - p.uy * step.x, step.exponent);
    const double cosine = p.ux * q.ux + p.uy * q.uy + p.uz * q.uz;
    if (cosine >= 0) return {cross, wide(1.0 + cosine)};
    const Wide along =
        eye_cosine(p, distance) * wide(std::sqrt(step.x * step.x + step.y * step.y), step.exponent);
    return {cross, (along * along + cross * cross) / wide(1.0 - cosine)};
}

// (x, y) by one power of two that brings the larger near 1: the same angle.
std::pair<double, double> near_one(Wide x, Wide y) {
    const int e = y.m == 0 ? x.e : x.m == 0 ? y.e : std::max(x.e, y.e);
    return {times_power_of_two(x.m, x.e - e), times_power_of_two(y.m, y.e - e)};
}

// atan2(y, x) of two wide values.
double angle_of(Wide y, Wide x) {
    const auto [near_x, near_y] = near_one(x, y);
    return std::atan2(near_y, near_x);
}

// The half angle of the triangle (F, P, Q), F the foot of the perpendicular:
// its denominator 1 + p̂·q̂ + p̂_z + q̂_z has no negative term.
double foot_half_angle(const Ray& p, const Ray& q, const Pair& pair, double distance) {
    return angle_of(pair.cross, pair.one_plus_cosine + eye_cosine(p, distance) + eye_cosine(q, distance));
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
// Below this share of |det + i·denominator|², the denominator's square is
// mostly rounding.
constexpr double kLeastSquaredShare = 1e-6;

// Steps from the apex to two vertices that nearly line up, as they do from a
// far apex to two near vertices, lose their cross product to cancellation:
// beyond this share of the digits, cross(b, c) is taken as cross(b, e), e the
// step along the edge between the two, (Q − P)/|Q| with c's scale.
constexpr double kCancelled = 0x1p-20;

// cross(b, e) in place of a cancelled cross(b, c) = `left` − `right`, when it
// keeps more of its digits; (dx, dy) is Q − P in mm.
template <bool kPlain>
double cross_along_edge(double bx, double by, int c_exponent, double left, double right, double dx, double dy,
                        double q_norm, int q_exponent) {
    const double cross = left - right;
    if (!(std::isfinite(dx) && std::isfinite(dy))) return cross;
    const double inverse = 1.0 / q_norm;
    const Step e = kPlain ? Step{dx * inverse, dy * inverse, 0} : scaled_step(dx, dy, inverse, q_exponent);
    const double e_left = bx * e.y, e_right = by * e.x;
    if (std::fabs(e_left - e_right) * (std::fabs(left) + std::fabs(right)) >
        std::fabs(cross) * (std::fabs(e_left) + std::fabs(e_right)))
        return times_power_of_two(e_left - e_right, e.exponent - c_exponent);
    return cross;
}

// cross(b, c) for the fan triangle (apex, P, Q), b = previous.from_apex and
// c = q.from_apex; `p_vertex` and `q_vertex` are P and Q in stimulus px.
template <bool kPlain>
double apex_cross(const Step& b, const Step& c, Vertex q_vertex, Vertex p_vertex, const Ray& q,
                  const ScreenMapping& mapping) {
    const double left = b.x * c.y, right = b.y * c.x;
    const double cross = left - right;
    // Cancelling, |left| and |right| are nearly equal: one of them is the scale.
    if (std::fabs(cross) < kCancelled * std::fabs(left)) [[unlikely]]
        return cross_along_edge<kPlain>(b.x, b.y, c.exponent, left, right,
                                        (q_vertex.x - p_vertex.x) * mapping.x_mm_per_px,
                                        (q_vertex.y - p_vertex.y) * mapping.y_mm_per_px, q.norm, q.exponent);
    return cross;
}

// The vertex nearest F on the screen, and whether the fan's apex lies more
// than kFarApex times as far from it.
struct Apex {
    std::size_t nearest = 0;
    bool far = false;
};
constexpr double kFarApex = 0x1p16;

enum class Fan {
    done,
    not_finite,  // a vertex maps to a non-finite point
    not_plain,   // a length or a triangle that needs the scaled path
};

// The sum of the fan triangles' signed half solid angles into `radians`. With
// `kPlain` the lengths are taken as they are, and any length outside the plain
// range, or a triangle spanning about half a turn, gives up for the scaled path.
template <bool kPlain>
Fan fan_half_angles(std::span<const Vertex> vertices, std::size_t start, const ScreenMapping& mapping,
                    double& radians, Apex& apex_found) {
    const double distance = mapping.distance_mm;
    const std::size_t n = vertices.size();
    const Vertex apex = vertices[start];
    const int distance_exponent = binary_exponent(distance);
    const double distance_mantissa = times_power_of_two(distance, -distance_exponent);
    Ray first{};
    Ray previous{};
    Vertex previous_vertex = apex;
    double apex_factor = 0;  // D/|P0| = apex_factor·2^apex_exponent
    int apex_exponent = 0;
    double previous_cosine = 0;  // P̂0·P̂ of the previous vertex
    AngleSum<kPlain> half_angles;
    double nearest_off_foot = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t at = start + i < n ? start + i : start + i - n;
        const Vertex v = vertices[at];
        const Vertex position = screen_position_mm(mapping, v);
        const double dx = (v.x - apex.x) * mapping.x_mm_per_px;
        const double dy = (v.y - apex.y) * mapping.y_mm_per_px;
        if constexpr (kPlain) {
            if (!(plain_length(position.x) && plain_length(position.y) && plain_length(dx) &&
                  plain_length(dy)))
                return Fan::not_plain;
        } else if (!(std::isfinite(position.x) && std::isfinite(position.y) && std::isfinite(dx) &&
                     std::isfinite(dy) && std::isfinite((v.x - previous_vertex.x) * mapping.x_mm_per_px) &&
                     std::isfinite((v.y - previous_vertex.y) * mapping.y_mm_per_px))) {
            return Fan::not_finite;
        }
        const Ray ray =
            kPlain ? make_plain_ray(position, distance, dx, dy) : make_ray(position, distance, dx, dy);
        const double cosine = first.ux * ray.ux + first.uy * ray.uy + first.uz * ray.uz;
        // Its distance from F within a factor √2: its larger coordinate.
        const double off_foot = std::max(std::fabs(position.x), std::fabs(position.y));
        nearest_off_foot = i == 0 ? off_foot : std::min(nearest_off_foot, off_foot);
        if (i == 0) {
            first = ray;
            apex_factor = distance_mantissa / ray.norm;
            apex_exponent = distance_exponent - ray.exponent;
        } else if (i >= 2) {
            // The triangle (P0, previous, ray): D/|P0| · cross((Pi − P0)/|Pi|, (Pj − P0)/|Pj|).
            const Step& b = previous.from_apex;
            const Step& c = ray.from_apex;
            const double cross = apex_cross<kPlain>(b, c, v, previous_vertex, ray, mapping);
            const double determinant =
                times_power_of_two(apex_factor * cross, apex_exponent + b.exponent + c.exponent);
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
                // rounding in absolute terms. Every product is kept wide: with
                // the eye near the screen or vertices far out, they leave the
                // double range.
                const Step edge = scaled_step((v.x - previous_vertex.x) * mapping.x_mm_per_px,
                                              (v.y - previous_vertex.y) * mapping.y_mm_per_px, 1.0 / ray.norm,
                                              ray.exponent);
                const Pair ab = pair_of(first, previous, b, distance);
                const Pair bc = pair_of(previous, ray, edge, distance);
                const Pair ac = pair_of(first, ray, c, distance);
                const double foot_sum = foot_half_angle(first, previous, ab, distance) +
                                        foot_half_angle(previous, ray, bc, distance) -
                                        foot_half_angle(first, ray, ac, distance);
                const Wide wide_determinant =
                    wide(apex_factor * cross, apex_exponent + b.exponent + c.exponent);
                const Wide whole = wide(2.0) * ab.one_plus_cosine * bc.one_plus_cosine * ac.one_plus_cosine;
                const Wide squared = whole - wide_determinant * wide_determinant;
                const Wide share = squared.m > 0 ? squared / whole : Wide{};
                if (times_power_of_two(share.m, share.e) < kLeastSquaredShare) {
                    // Nearly a quarter turn: the square root of the little left
                    // keeps half the digits, the foot triangles' sum all of them.
                    half_angles.add(std::cos(foot_sum), std::sin(foot_sum));
                } else {
                    const Wide magnitude = square_root(squared);
                    const auto [x, y] =
                        near_one(std::fabs(foot_sum) < std::numbers::pi / 2 ? magnitude : -magnitude,
                                 wide_determinant);
                    half_angles.add(x, y);
                }
            }
        }
        previous = ray;
        previous_vertex = v;
        previous_cosine = cosine;
    }
    radians = half_angles.radians();
    const Vertex apex_position = screen_position_mm(mapping, apex);
    apex_found.far =
        std::max(std::fabs(apex_position.x), std::fabs(apex_position.y)) > kFarApex * nearest_off_foot;
    if (apex_found.far) {
        for (std::size_t i = 0; i < n; ++i) {
            const Vertex position = screen_position_mm(mapping, vertices[i]);
            if (std::max(std::fabs(position.x), std::fabs(position.y)) == nearest_off_foot) {
                apex_found.nearest = i;
                break;
            }
        }
    }
    return Fan::done;
}

// The fan from vertices[start], lengths taken as they are where that changes no bit.
Fan fan_from(std::span<const Vertex> vertices, std::size_t start, const ScreenMapping& mapping,
             double& radians, Apex& apex) {
    const double distance = mapping.distance_mm;
    Fan fan = Fan::not_plain;
    if (plain_length(distance) && distance != 0)
        fan = fan_half_angles<true>(vertices, start, mapping, radians, apex);
    if (fan == Fan::not_plain) fan = fan_half_angles<false>(vertices, start, mapping, radians, apex);
    return fan;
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
    Apex apex;
    if (fan_from(vertices, 0, mapping, radians, apex) == Fan::not_finite) return {kNaN, kNaN, kNaN};
    // A fan from a vertex far beyond the others is made of large triangles
    // that cancel down to the polygon, losing its digits with them; from the
    // vertex nearest F they keep nearer the polygon's own size.
    if (apex.far) fan_from(vertices, apex.nearest, mapping, radians, apex);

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
