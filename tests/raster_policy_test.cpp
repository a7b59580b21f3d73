// The pixel-policy contract is checked at compile time: a policy that lacks a
// member, or states lanes that its members do not take, is refused by name.
#include <veldo/raster/scan_p.h>

namespace veldo::raster {
namespace {

// The accepted case, and the baseline for the refusals below: L is built from the same lane counts
// the struct states, with doubleLanes taken from PixelDefaults, and shadeLane 0 lies inside the
// one fixed lane.
struct Good : PixelDefaults {
  static constexpr int fixedLanes = 1;
  static constexpr int shadeLane = 0;
  using L = Lanes<fixedLanes, doubleLanes>;
  void corner(const Face&, int, const Vertex&, L&, double&) const {}
  template <class D>
  void span(uint8_t*, float*, int32_t, const L&, const L&) const {}
};
static_assert(PixelPolicy<Good>);

// Each of these gets one thing wrong.
struct NoCorner : PixelDefaults {
  using L = Lanes<0, 0>;
  template <class D>
  void span(uint8_t*, float*, int32_t, const L&, const L&) const {}
};
struct NoSpan : PixelDefaults {
  void corner(const Face&, int, const Vertex&, Lanes<0, 0>&, double&) const {}
};
// span has the usual parameters but is a plain function, so it cannot be given a template
// argument.
struct SpanNotATemplate : PixelDefaults {
  using L = Lanes<0, 0>;
  void corner(const Face&, int, const Vertex&, L&, double&) const {}
  void span(uint8_t*, float*, int32_t, const L&, const L&) const {}
};
// States two fixed lanes while corner and span take Lanes<3, 0>, which is a different type.
struct LanesDisagree : PixelDefaults {
  static constexpr int fixedLanes = 2;
  using L = Lanes<3, 0>;
  void corner(const Face&, int, const Vertex&, L&, double&) const {}
  template <class D>
  void span(uint8_t*, float*, int32_t, const L&, const L&) const {}
};
// fixedLanes is still the 1 inherited from Good, so 0 is the only valid index and 1 is one past
// it.
struct ShadeLaneOutside : Good {
  static constexpr int shadeLane = 1;
};
// Claims a real shade while Lanes<0, 0> has no double lane to hold one.
struct RealShadeWithoutLane : PixelDefaults {
  static constexpr bool realShade = true;
  using L = Lanes<0, 0>;
  void corner(const Face&, int, const Vertex&, L&, double&) const {}
  template <class D>
  void span(uint8_t*, float*, int32_t, const L&, const L&) const {}
};
struct NoDefaults {  // states nothing
  using L = Lanes<0, 0>;
  void corner(const Face&, int, const Vertex&, L&, double&) const {}
  template <class D>
  void span(uint8_t*, float*, int32_t, const L&, const L&) const {}
};
// Without const, corner cannot be called on a const policy object.
struct CornerNotConst : PixelDefaults {
  using L = Lanes<0, 0>;
  void corner(const Face&, int, const Vertex&, L&, double&) {}
  template <class D>
  void span(uint8_t*, float*, int32_t, const L&, const L&) const {}
};

// An unmet requirement makes a concept false instead of stopping the build, so a refusal can
// itself be asserted.
static_assert(!PixelPolicy<NoCorner>);
static_assert(!PixelPolicy<NoSpan>);
static_assert(!PixelPolicy<SpanNotATemplate>);
static_assert(!PixelPolicy<LanesDisagree>);
static_assert(!PixelPolicy<ShadeLaneOutside>);
static_assert(!PixelPolicy<RealShadeWithoutLane>);
static_assert(!PixelPolicy<NoDefaults>);
static_assert(!PixelPolicy<CornerNotConst>);

static_assert(DepthPolicy<NoDepth> && DepthPolicy<DepthTest> && !DepthPolicy<Good>);

}  // namespace
}  // namespace veldo::raster
