// make_textures: writes the two sphere textures of the demo programs.
//
//   make_textures OUTPUT_DIR
//
// writes OUTPUT_DIR/earth.bmp and OUTPUT_DIR/earth_scull.bmp and exits 0, or prints one line on
// standard error and exits 1 when a file cannot be written.
//
// Both images are equirectangular maps of 1024 by 512 pixels: column i is longitude
// 360 * (i + 0.5) / 1024 degrees, row j (counted from the top) is latitude 90 - 180 * (j + 0.5) /
// 512 degrees, which is how vtkTexturedSphereSource lays its texture coordinates over the sphere.
//
// - earth.bmp: an invented planet. An elevation field is made of fractal gradient noise
//   evaluated on the unit sphere itself (so the map has no seam at the date line and no pinching
//   at the poles); the sea level is set so that about a third of the surface is land. Oceans are
//   shaded by depth, land by elevation, latitude and a moisture field (deserts, grass, forest,
//   tundra, rock, snow), with hill shading lit from the north-west, and ice caps cover both poles.
// - earth_scull.bmp: the same map, darkened, with a skull and crossbones emblem centred on
//   longitude 180 degrees. The emblem is drawn in the plane tangent to the sphere there, so it
//   looks undistorted on the sphere, seen from that side.
//
// The files are plain Windows bitmaps: BITMAPFILEHEADER, BITMAPINFOHEADER, 24 bits per pixel,
// no compression, rows bottom-up and padded to 4 bytes, pixels in blue-green-red order. All
// content is computed here; the program reads no input and is deterministic.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace
{

constexpr int Width = 1024;
constexpr int Height = 512;
constexpr double Pi = 3.14159265358979323846;

struct Vec3
{
  double x, y, z;
};

Vec3 operator+(Vec3 a, Vec3 b)
{
  return { a.x + b.x, a.y + b.y, a.z + b.z };
}
Vec3 operator*(double s, Vec3 a)
{
  return { s * a.x, s * a.y, s * a.z };
}
double dot(Vec3 a, Vec3 b)
{
  return a.x * b.x + a.y * b.y + a.z * b.z;
}

struct Rgb
{
  double r, g, b; // each in [0, 1]
};

Rgb mix(Rgb a, Rgb b, double s)
{
  return { a.r + (b.r - a.r) * s, a.g + (b.g - a.g) * s, a.b + (b.b - a.b) * s };
}
Rgb scale(Rgb a, double s)
{
  return { a.r * s, a.g * s, a.b * s };
}
Rgb rgb255(int r, int g, int b)
{
  return { r / 255.0, g / 255.0, b / 255.0 };
}

double clamp01(double v)
{
  return std::min(1.0, std::max(0.0, v));
}

// Hermite step from 0 at e0 to 1 at e1.
double smoothstep(double e0, double e1, double v)
{
  const double s = clamp01((v - e0) / (e1 - e0));
  return s * s * (3.0 - 2.0 * s);
}

//------------------------------------------------------------------------------
// Gradient noise on the integer lattice of 3-space.

uint32_t hash3(int32_t i, int32_t j, int32_t k, uint32_t seed)
{
  uint32_t h = seed ^ 0x9e3779b9u;
  h ^= static_cast<uint32_t>(i) * 0x85ebca6bu;
  h = (h << 13) | (h >> 19);
  h ^= static_cast<uint32_t>(j) * 0xc2b2ae35u;
  h = (h << 17) | (h >> 15);
  h ^= static_cast<uint32_t>(k) * 0x27d4eb2fu;
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  h *= 0x846ca68bu;
  h ^= h >> 16;
  return h;
}

// Pseudo-random gradient at a lattice point: one of the 12 edge directions of a cube.
Vec3 lattice_gradient(int32_t i, int32_t j, int32_t k, uint32_t seed)
{
  static const Vec3 directions[12] = { { 1, 1, 0 },
    { -1, 1, 0 },
    { 1, -1, 0 },
    { -1, -1, 0 },
    { 1, 0, 1 },
    { -1, 0, 1 },
    { 1, 0, -1 },
    { -1, 0, -1 },
    { 0, 1, 1 },
    { 0, -1, 1 },
    { 0, 1, -1 },
    { 0, -1, -1 } };
  return directions[hash3(i, j, k, seed) % 12];
}

double fade(double t)
{
  return t * t * t * (t * (t * 6.0 - 15.0) + 10.0);
}

// Gradient noise, about in [-1, 1], zero at every lattice point.
double gradient_noise(Vec3 p, uint32_t seed)
{
  const double fx = std::floor(p.x), fy = std::floor(p.y), fz = std::floor(p.z);
  const int32_t i = static_cast<int32_t>(fx), j = static_cast<int32_t>(fy),
                k = static_cast<int32_t>(fz);
  const Vec3 d = { p.x - fx, p.y - fy, p.z - fz };
  double corner[8];
  for (int c = 0; c < 8; ++c)
  {
    const int di = c & 1, dj = (c >> 1) & 1, dk = (c >> 2) & 1;
    const Vec3 offset = { d.x - di, d.y - dj, d.z - dk };
    corner[c] = dot(lattice_gradient(i + di, j + dj, k + dk, seed), offset);
  }
  const double u = fade(d.x), v = fade(d.y), w = fade(d.z);
  const double x00 = corner[0] + u * (corner[1] - corner[0]);
  const double x10 = corner[2] + u * (corner[3] - corner[2]);
  const double x01 = corner[4] + u * (corner[5] - corner[4]);
  const double x11 = corner[6] + u * (corner[7] - corner[6]);
  const double y0 = x00 + v * (x10 - x00);
  const double y1 = x01 + v * (x11 - x01);
  return y0 + w * (y1 - y0);
}

// Fractal sum of `octaves` noise layers, each of twice the frequency and `gain` times the
// amplitude of the one before; normalised to about [-1, 1].
double fractal_noise(Vec3 p, int octaves, double gain, uint32_t seed)
{
  double sum = 0.0, amplitude = 1.0, norm = 0.0;
  for (int o = 0; o < octaves; ++o)
  {
    sum += amplitude * gradient_noise(p, seed + 101u * static_cast<uint32_t>(o));
    norm += amplitude;
    amplitude *= gain;
    p = 2.03 * p;
  }
  return sum / norm;
}

//------------------------------------------------------------------------------
// Map geometry.

double latitude_of_row(int j) // radians, +pi/2 at the top
{
  return Pi * (0.5 - (j + 0.5) / Height);
}

double longitude_of_column(int i) // radians, 0 .. 2 pi
{
  return 2.0 * Pi * (i + 0.5) / Width;
}

// The point of the unit sphere at (longitude, latitude), z towards the north pole.
Vec3 sphere_point(double longitude, double latitude)
{
  return { std::cos(latitude) * std::cos(longitude),
    std::cos(latitude) * std::sin(longitude),
    std::sin(latitude) };
}

// A Width x Height field of doubles, row-major, row 0 at the top.
struct Field
{
  std::vector<double> v = std::vector<double>(static_cast<size_t>(Width) * Height);
  double& at(int i, int j) { return v[static_cast<size_t>(j) * Width + i]; }
  double at(int i, int j) const { return v[static_cast<size_t>(j) * Width + i]; }
};

// A Width x Height picture, row-major, row 0 at the top.
struct Image
{
  std::vector<Rgb> px = std::vector<Rgb>(static_cast<size_t>(Width) * Height);
  Rgb& at(int i, int j) { return px[static_cast<size_t>(j) * Width + i]; }
};

//------------------------------------------------------------------------------
// The planet.

// Elevation above an arbitrary zero: a warped fractal field, with broad continental swells.
double raw_elevation(Vec3 p)
{
  const Vec3 warp = { fractal_noise(1.3 * p, 4, 0.5, 11u),
    fractal_noise(1.3 * p, 4, 0.5, 23u),
    fractal_noise(1.3 * p, 4, 0.5, 37u) };
  const Vec3 q = 1.6 * p + 0.55 * warp;
  const double continents = fractal_noise(q, 4, 0.45, 7u);
  const double detail = fractal_noise(4.0 * q, 6, 0.5, 53u);
  return continents + 0.28 * detail;
}

// The value below which the given share of the sphere's area lies (pixels weighted by cos(lat)).
double area_quantile(const Field& f, double share)
{
  std::vector<std::pair<double, double>> samples;
  samples.reserve(f.v.size());
  double total = 0.0;
  for (int j = 0; j < Height; ++j)
  {
    const double w = std::cos(latitude_of_row(j));
    for (int i = 0; i < Width; ++i)
    {
      samples.emplace_back(f.at(i, j), w);
      total += w;
    }
  }
  std::sort(samples.begin(), samples.end());
  double below = 0.0;
  for (const auto& s : samples)
  {
    below += s.second;
    if (below >= share * total)
    {
      return s.first;
    }
  }
  return samples.back().first;
}

Rgb ocean_colour(double depth) // depth >= 0, in elevation units below sea level
{
  const Rgb shelf = rgb255(46, 110, 160);
  const Rgb open = rgb255(18, 52, 112);
  const Rgb deep = rgb255(8, 26, 74);
  const double s = smoothstep(0.0, 0.08, depth);
  const double d = smoothstep(0.08, 0.45, depth);
  return mix(mix(shelf, open, s), deep, d);
}

// height >= 0 above sea level; moisture about in [-1, 1]; latitude in radians.
Rgb land_colour(double height, double moisture, double latitude)
{
  const double lat = std::fabs(latitude) * 180.0 / Pi;
  const Rgb forest = rgb255(40, 86, 38);
  const Rgb jungle = rgb255(28, 78, 30);
  const Rgb grass = rgb255(104, 128, 58);
  const Rgb steppe = rgb255(150, 142, 88);
  const Rgb desert = rgb255(206, 178, 120);
  const Rgb tundra = rgb255(118, 120, 96);
  const Rgb rock = rgb255(122, 104, 84);
  const Rgb snow = rgb255(236, 238, 242);

  // Dry belts around 25 degrees, wet tropics, wet temperate zones.
  const double dry_belt = std::exp(-((lat - 24.0) * (lat - 24.0)) / (2.0 * 7.0 * 7.0));
  const double wetness = clamp01(0.72 + 0.9 * moisture - 0.5 * dry_belt);
  Rgb lowland = mix(desert, steppe, smoothstep(0.12, 0.3, wetness));
  lowland = mix(lowland, grass, smoothstep(0.3, 0.45, wetness));
  lowland = mix(lowland, lat < 18.0 ? jungle : forest, smoothstep(0.5, 0.8, wetness));
  lowland = mix(lowland, tundra, smoothstep(52.0, 64.0, lat));
  Rgb c = mix(lowland, rock, smoothstep(0.16, 0.34, height));
  const double snow_line = 0.42 - 0.3 * smoothstep(40.0, 70.0, lat);
  return mix(c, snow, smoothstep(snow_line, snow_line + 0.08, height));
}

// Ice, with `grain` about in [-1, 1] for its texture and `shade` for the hill shading.
Rgb ice_colour(double grain, double shade)
{
  const Rgb blue_ice = rgb255(196, 214, 230);
  const Rgb snow = rgb255(240, 244, 248);
  return scale(mix(blue_ice, snow, clamp01(0.6 + 1.6 * grain)), shade);
}

// The map of the planet, and its elevation field relative to sea level.
void make_planet(Image& map, Field& elevation)
{
  Field moisture;
  Field ice_edge;
  for (int j = 0; j < Height; ++j)
  {
    const double lat = latitude_of_row(j);
    for (int i = 0; i < Width; ++i)
    {
      const Vec3 p = sphere_point(longitude_of_column(i), lat);
      elevation.at(i, j) = raw_elevation(p);
      moisture.at(i, j) = fractal_noise(2.2 * p, 5, 0.5, 71u);
      ice_edge.at(i, j) = fractal_noise(3.0 * p, 7, 0.62, 89u);
    }
  }
  const double sea_level = area_quantile(elevation, 0.66);
  for (double& e : elevation.v)
  {
    e -= sea_level;
  }

  // Hill shading: light from the north-west, slopes from the elevation field; the horizontal
  // step shrinks with cos(lat), so slopes are taken per unit of arc length.
  const Vec3 light = { -0.55, 0.55, 0.63 };
  const double relief = 9.0;
  for (int j = 0; j < Height; ++j)
  {
    const double lat = latitude_of_row(j);
    const double dx = 2.0 * Pi / Width * std::max(std::cos(lat), 0.05);
    const double dy = Pi / Height;
    const int jn = std::max(j - 1, 0), js = std::min(j + 1, Height - 1);
    for (int i = 0; i < Width; ++i)
    {
      const int iw = (i + Width - 1) % Width, ie = (i + 1) % Width;
      const double e = elevation.at(i, j);
      const double gx =
        (std::max(elevation.at(ie, j), 0.0) - std::max(elevation.at(iw, j), 0.0)) / (2.0 * dx);
      const double gy = (std::max(elevation.at(i, jn), 0.0) - std::max(elevation.at(i, js), 0.0)) /
        ((jn == js ? 1 : js - jn) * dy);
      Vec3 n = { -relief * 0.02 * gx, -relief * 0.02 * gy, 1.0 };
      const double len = std::sqrt(dot(n, n));
      n = (1.0 / len) * n;
      const double lit = std::max(0.0, dot(n, light)) / light.z;
      const double shade = 0.55 + 0.45 * std::min(lit, 1.45);

      Rgb c = e < 0.0 ? ocean_colour(-e) : scale(land_colour(e, moisture.at(i, j), lat), shade);

      // Polar ice: sea ice and ice sheets beyond a ragged edge near 70 degrees.
      const double lat_deg = std::fabs(lat) * 180.0 / Pi;
      // Ice sheets reach further on land than the pack ice on the sea.
      const double grain = ice_edge.at(i, j);
      const double edge = (lat > 0 ? 72.0 : 68.0) + 9.0 * grain - (e > 0.0 ? 6.0 : 0.0);
      const double ice = smoothstep(edge - 0.8, edge + 0.8, lat_deg);
      c = mix(c, ice_colour(grain, e < 0.0 ? 1.0 : std::min(shade, 1.1)), ice);
      map.at(i, j) = c;
    }
  }
}

//------------------------------------------------------------------------------
// The emblem: signed distances (negative inside) in the tangent plane, units of sphere radii.

struct Vec2
{
  double x, y;
};

double length2(double x, double y)
{
  return std::sqrt(x * x + y * y);
}

double circle_distance(Vec2 p, Vec2 c, double r)
{
  return length2(p.x - c.x, p.y - c.y) - r;
}

// Approximate distance to an axis-aligned ellipse with centre c and half-axes (a, b).
double ellipse_distance(Vec2 p, Vec2 c, double a, double b)
{
  const double x = (p.x - c.x) / a, y = (p.y - c.y) / b;
  return (length2(x, y) - 1.0) * std::min(a, b);
}

// Box with centre c, half-sizes (hx, hy) and corners rounded by r.
double rounded_box_distance(Vec2 p, Vec2 c, double hx, double hy, double r)
{
  const double qx = std::fabs(p.x - c.x) - hx + r, qy = std::fabs(p.y - c.y) - hy + r;
  return length2(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - r;
}

// Segment from a to b thickened by r.
double capsule_distance(Vec2 p, Vec2 a, Vec2 b, double r)
{
  const double bx = b.x - a.x, by = b.y - a.y;
  const double h = clamp01(((p.x - a.x) * bx + (p.y - a.y) * by) / (bx * bx + by * by));
  return length2(p.x - a.x - h * bx, p.y - a.y - h * by) - r;
}

// Union that blends the two shapes over a width k.
double smooth_union(double a, double b, double k)
{
  const double h = clamp01(0.5 + 0.5 * (b - a) / k);
  return b + (a - b) * h - k * h * (1.0 - h);
}

double subtract(double shape, double hole)
{
  return std::max(shape, -hole);
}

// Triangle pointing down, apex at the bottom: centre c, half-width w, height h.
double nose_distance(Vec2 p, Vec2 c, double w, double h)
{
  // Intersection of three half-planes, top edge at c.y + h/2, apex at c.y - h/2.
  const double x = std::fabs(p.x - c.x), y = p.y - c.y;
  const double top = y - 0.5 * h;
  const double nx = h, ny = -w; // outward normal of the right edge, unnormalised
  const double side = (nx * (x - w) + ny * (y - 0.5 * h)) / length2(nx, ny);
  return std::max(top, side) - 0.008;
}

// Bone: a shaft with two round knuckles at each end.
double bone_distance(Vec2 p, Vec2 a, Vec2 b, double r)
{
  const double dx = b.x - a.x, dy = b.y - a.y, len = length2(dx, dy);
  const double nx = -dy / len * 1.15 * r, ny = dx / len * 1.15 * r;
  double d = capsule_distance(p, a, b, r);
  const Vec2 ends[4] = {
    { a.x + nx, a.y + ny }, { a.x - nx, a.y - ny }, { b.x + nx, b.y + ny }, { b.x - nx, b.y - ny }
  };
  for (const Vec2& e : ends)
  {
    d = smooth_union(d, circle_distance(p, e, 1.55 * r), 0.02);
  }
  return d;
}

struct EmblemSample
{
  double bones; // distance to the crossbones
  double skull; // distance to the solid bone of the skull (holes cut out)
  double head;  // distance to the skull's outline (holes filled)
  double holes; // distance to eye sockets, nose and tooth gaps
};

EmblemSample emblem(Vec2 p)
{
  EmblemSample s;
  const double bone_r = 0.045;
  s.bones = std::min(bone_distance(p, { -0.56, -0.56 }, { 0.56, 0.30 }, bone_r),
    bone_distance(p, { 0.56, -0.56 }, { -0.56, 0.30 }, bone_r));

  const double cranium = ellipse_distance(p, { 0.0, 0.16 }, 0.40, 0.38);
  const double cheeks = rounded_box_distance(p, { 0.0, -0.14 }, 0.27, 0.14, 0.09);
  const double jaw = rounded_box_distance(p, { 0.0, -0.33 }, 0.185, 0.10, 0.05);
  s.head = smooth_union(smooth_union(cranium, cheeks, 0.08), jaw, 0.05);

  const double eye_l = ellipse_distance(p, { -0.15, -0.03 }, 0.115, 0.1);
  const double eye_r = ellipse_distance(p, { 0.15, -0.03 }, 0.115, 0.1);
  const double nose = nose_distance(p, { 0.0, -0.155 }, 0.05, 0.09);
  double teeth = 1.0;
  if (p.y < -0.26 && p.y > -0.41)
  {
    for (int t = -2; t <= 2; ++t)
    {
      teeth = std::min(teeth, std::fabs(p.x - 0.062 * t - 0.031) - 0.007);
    }
    teeth = std::max(teeth, std::fabs(p.x) - 0.15);
  }
  teeth = std::min(teeth, rounded_box_distance(p, { 0.0, -0.335 }, 0.15, 0.008, 0.004));
  s.holes = std::min(std::min(eye_l, eye_r), std::min(nose, teeth));
  s.skull = subtract(s.head, s.holes);
  return s;
}

// Coverage of a shape at distance d for a pixel of width px (anti-aliased edge).
double coverage(double d, double px)
{
  return clamp01(0.5 - d / px);
}

// Draws the emblem over `map`, centred at longitude `centre` on the equator.
void draw_emblem(Image& map, double centre)
{
  const Vec3 c = sphere_point(centre, 0.0);
  const Vec3 east = { -std::sin(centre), std::cos(centre), 0.0 };
  const Vec3 north = { 0.0, 0.0, 1.0 };
  const double size = 1.05; // emblem coordinates are scaled so that it spans the visible disc
  const Rgb ivory = rgb255(238, 230, 206);
  const Rgb outline = rgb255(20, 16, 14);
  const Rgb socket = rgb255(24, 6, 6);

  for (int j = 0; j < Height; ++j)
  {
    const double lat = latitude_of_row(j);
    for (int i = 0; i < Width; ++i)
    {
      const Vec3 p = sphere_point(longitude_of_column(i), lat);
      const double facing = dot(p, c);
      if (facing <= 0.05)
      {
        continue;
      }
      const Vec2 q = { dot(p, east) / size, dot(p, north) / size };
      // Width of one pixel in emblem units at this place, for anti-aliasing.
      const double px = (2.0 * Pi / Width) / size * std::max(0.2, std::cos(lat));
      const EmblemSample s = emblem(q);
      Rgb& out = map.at(i, j);

      // A soft dark halo behind the emblem keeps it readable over any terrain.
      const double halo = std::min(s.bones, s.head);
      out = scale(out, 1.0 - 0.45 * (1.0 - smoothstep(0.0, 0.12, halo)));

      // Crossbones, outlined, shaded along their width.
      const double bone_shade = 0.8 + 0.2 * clamp01(-s.bones / 0.045);
      out = mix(out, outline, coverage(s.bones - 0.014, px));
      out = mix(out, scale(ivory, bone_shade), coverage(s.bones, px));

      // Skull: outline, holes, then the bone with a light from the upper left.
      out = mix(out, outline, coverage(s.head - 0.016, px));
      out = mix(out, socket, coverage(s.head, px));
      const double light = clamp01(0.5 - 0.6 * q.x + 0.7 * q.y);
      const double rim = clamp01(-s.skull / 0.05);
      const Rgb bone = scale(ivory, 0.72 + 0.2 * light + 0.1 * rim);
      out = mix(out, outline, coverage(s.skull + 0.0, px) * coverage(-s.holes - 0.012, px));
      out = mix(out, bone, coverage(s.skull + 0.012, px));
    }
  }
}

//------------------------------------------------------------------------------
// Output.

void put_u16(std::vector<unsigned char>& b, uint32_t v)
{
  b.push_back(static_cast<unsigned char>(v & 0xff));
  b.push_back(static_cast<unsigned char>((v >> 8) & 0xff));
}

void put_u32(std::vector<unsigned char>& b, uint32_t v)
{
  put_u16(b, v & 0xffff);
  put_u16(b, v >> 16);
}

unsigned char to_byte(double v)
{
  return static_cast<unsigned char>(std::lround(clamp01(v) * 255.0));
}

// Writes `img` as an uncompressed 24-bit bitmap; false if the file cannot be written.
bool write_bmp(const std::string& path, Image& img)
{
  const uint32_t row_bytes = (3u * Width + 3u) & ~3u;
  const uint32_t pixel_bytes = row_bytes * Height;
  std::vector<unsigned char> b;
  b.reserve(54 + pixel_bytes);
  // BITMAPFILEHEADER
  b.push_back('B');
  b.push_back('M');
  put_u32(b, 54 + pixel_bytes); // file size
  put_u32(b, 0);                // reserved
  put_u32(b, 54);               // offset of the pixel data
  // BITMAPINFOHEADER
  put_u32(b, 40);          // header size
  put_u32(b, Width);       // width
  put_u32(b, Height);      // height; positive: rows run bottom-up
  put_u16(b, 1);           // planes
  put_u16(b, 24);          // bits per pixel
  put_u32(b, 0);           // no compression
  put_u32(b, pixel_bytes); // image size
  put_u32(b, 2835);        // 72 dpi, horizontal
  put_u32(b, 2835);        // 72 dpi, vertical
  put_u32(b, 0);           // colours in the palette
  put_u32(b, 0);           // important colours
  for (int j = Height - 1; j >= 0; --j)
  {
    for (int i = 0; i < Width; ++i)
    {
      const Rgb& c = img.at(i, j);
      b.push_back(to_byte(c.b));
      b.push_back(to_byte(c.g));
      b.push_back(to_byte(c.r));
    }
    for (uint32_t pad = 3u * Width; pad < row_bytes; ++pad)
    {
      b.push_back(0);
    }
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f)
  {
    return false;
  }
  const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
  return std::fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char* argv[])
{
  if (argc != 2)
  {
    std::fprintf(stderr, "usage: make_textures OUTPUT_DIR\n");
    return 1;
  }
  const std::string dir = argv[1];

  Image map;
  Field elevation;
  make_planet(map, elevation);
  if (!write_bmp(dir + "/earth.bmp", map))
  {
    std::fprintf(stderr, "make_textures: cannot write %s/earth.bmp\n", dir.c_str());
    return 1;
  }

  Image scull = map;
  for (Rgb& c : scull.px)
  {
    c = scale(c, 0.78);
  }
  draw_emblem(scull, Pi);
  if (!write_bmp(dir + "/earth_scull.bmp", scull))
  {
    std::fprintf(stderr, "make_textures: cannot write %s/earth_scull.bmp\n", dir.c_str());
    return 1;
  }
  return 0;
}
