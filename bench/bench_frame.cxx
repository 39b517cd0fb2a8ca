/**
 * Frame cost: the demo frame loop with and without its deformation update, in one process.
 *
 * For each program named, the driver runs the program's frame loop (camera turn, contacts,
 * deformation update, render) with frames of three kinds interleaved in one run: the real frame;
 * the same frame with the deformation update skipped (the render alone; the cube keeps the field
 * installed last); and a frame without the update in which the transform is only marked
 * modified, so that VTK runs the transform filter again (from the transform's cache) and the
 * mapper uploads the geometry again, which shows what a change of geometry costs the render by
 * itself. Frames go in triples, one of each kind, in random order within a triple (driver option
 * deform_frame), so that a slow spell of the shared machine falls on all kinds alike. A frame's
 * time is the time between the ends of two consecutive frames, as the driver's per-frame callback
 * sees them; the first frames of a run (the window's warm-up, all with the update) are left out.
 * The ratio of the two medians is taken per run, and its median over the rounds is reported.
 *
 * The deformation update alone is then timed on the constraint sets that the real loop produced:
 * locator, ordering, inverse map, right-hand sides, solve, install, and the warp of the
 * subdivided cube (386 points) through a vtkTransformPolyDataFilter, exactly the driver's steps.
 *
 * Needs a display (run under xvfb-run). Writes one JSON file (--out).
 *
 *   bench_frame [--frames N] [--rounds K] [--programs a,b,...] [--update-passes P]
 *               [--out file.json]
 *
 * --update-passes 0 leaves out the timing of the update alone (for profiling the frame loop).
 */
#include "driver.h"
#include "program.h"
#include "scene.h"
#include "vtkShapeTransform.h"

#include <vtkLinearSubdivisionFilter.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkTransformPolyDataFilter.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using namespace csrbf::demo;
using Clock = std::chrono::steady_clock;

// The programs that can be measured: the plain and the heaviest pipeline of each family
// (the clip filter and the normals filter re-execute whenever the cube deforms).
const Program Programs[] = {
  { "sphere_solid", Family::A, nullptr, render_solid, false, MotionVariant::A },
  { "sphere_clip", Family::A, nullptr, render_clip_plane, false, MotionVariant::A },
  { "cube_wire_sin", Family::B, nullptr, render_wireframe, false, MotionVariant::B2 },
  { "cube_smooth", Family::B, nullptr, render_solid, true, MotionVariant::B2 },
};

constexpr long WarmUpFrames = 5;

// The q-quantile of v (0 <= q <= 1), by the nearest rank.
double quantile(std::vector<double> v, double q)
{
  if (v.empty())
  {
    return 0.0;
  }
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

double median(std::vector<double> v)
{
  if (v.empty())
  {
    return 0.0;
  }
  std::sort(v.begin(), v.end());
  const std::size_t h = v.size() / 2;
  return v.size() % 2 ? v[h] : 0.5 * (v[h - 1] + v[h]);
}

//------------------------------------------------------------------------------
// What one program's measurement collects.
struct Measurement
{
  const Program* program = nullptr;
  std::vector<double> full, render; // frame times in seconds
  std::vector<double> touched;
  std::vector<double> round_ratios; // per round: median full frame / median render frame
  std::vector<double> in_loop;      // the driver's own timing of the update (no warp)
  std::vector<double> update;       // the update alone, warp included
  std::vector<double> constraints;  // constraint points per frame
  std::vector<vtkSmartPointer<vtkPoints>> rest, displaced; // constraint sets of real frames
  vtkSmartPointer<vtkPolyData> mesh;                       // the subdivided cube, undeformed
};

//------------------------------------------------------------------------------
// Kinds of frames in a run.
enum FrameKind : char
{
  Full,    // the real frame: deformation update, then render
  Render,  // the update skipped: the render alone, with the field installed last
  Touched, // the update skipped, but the transform marked modified: the filter runs again
           // (reading its cache) and the mapper uploads the same geometry again
};

//------------------------------------------------------------------------------
// One run of the driver, `frames` frames long, in which the three kinds of frames are
// interleaved: the frames go in triples, one of each kind, in an order drawn at random for
// every triple. Appends the frame times to times[kind].
void run_frames(Measurement& m, long frames, unsigned seed, std::vector<double> times[3])
{
  std::mt19937 random(seed);
  std::vector<FrameKind> kind(static_cast<std::size_t>(frames) + 3, Full);
  for (std::size_t f = WarmUpFrames; f + 2 < kind.size(); f += 3)
  {
    FrameKind triple[3] = { Full, Render, Touched };
    std::shuffle(triple, triple + 3, random);
    std::copy(triple, triple + 3, kind.begin() + static_cast<std::ptrdiff_t>(f));
  }
  const Scene* scene = nullptr; // known from the first frame on
  DriverOptions options;
  options.frame_limit = frames;
  options.interact = false;
  options.deform_frame = [&](long frame)
  {
    const FrameKind k = kind[static_cast<std::size_t>(frame)];
    if (k == Touched && scene)
    {
      scene->transform->Modified();
    }
    return k == Full;
  };
  Clock::time_point last;
  options.on_frame = [&](const FrameInfo& info)
  {
    const Clock::time_point now = Clock::now();
    scene = info.scene;
    if (info.frame > WarmUpFrames)
    {
      times[kind[static_cast<std::size_t>(info.frame)]].push_back(
        std::chrono::duration<double>(now - last).count());
    }
    last = now;
    if (info.deformation_updated)
    {
      if (info.frame > WarmUpFrames)
      {
        m.in_loop.push_back(info.deformation_seconds);
        m.constraints.push_back(static_cast<double>(info.scene->rest_set->GetNumberOfPoints()));
      }
      if (m.rest.size() < static_cast<std::size_t>(frames))
      {
        auto rest = vtkSmartPointer<vtkPoints>::New();
        auto displaced = vtkSmartPointer<vtkPoints>::New();
        rest->DeepCopy(info.scene->rest_set);
        displaced->DeepCopy(info.scene->displaced_set);
        m.rest.push_back(rest);
        m.displaced.push_back(displaced);
      }
      if (!m.mesh)
      {
        m.mesh = vtkSmartPointer<vtkPolyData>::New();
        m.mesh->DeepCopy(info.scene->subdivision->GetOutput());
      }
    }
  };
  if (run_demo(*m.program, options) != 0)
  {
    std::cerr << m.program->name << ": the driver failed\n";
    std::exit(1);
  }
}

//------------------------------------------------------------------------------
// The deformation update of the driver, step by step, then the warp of the mesh; timed on
// every captured constraint set, `passes` times over.
void time_updates(Measurement& m, int passes)
{
  const float radius = family_constants(m.program->family).support_radius;
  vtkShapeTransform* transform = vtkShapeTransform::New();
  vtkNew<vtkTransformPolyDataFilter> filter;
  filter->SetInputData(m.mesh);
  filter->SetTransform(transform);
  SolveSet installed, building;
  for (int pass = 0; pass < passes; ++pass)
  {
    for (std::size_t f = 0; f < m.rest.size(); ++f)
    {
      vtkPoints* rest = m.rest[f];
      vtkPoints* displaced = m.displaced[f];
      const Clock::time_point start = Clock::now();
      build_locator(building, rest);
      if (!order_constraints(building, rest, radius) || !build_inverse_map(building) ||
        !fill_right_hand_sides(building, rest, displaced))
      {
        std::cerr << "allocation failed\n";
        std::exit(1);
      }
      solve_field(building, rest, radius);
      install_field(transform, building, rest, radius);
      filter->Update();
      const Clock::time_point end = Clock::now();
      release_solve_set(installed);
      installed = building;
      building = SolveSet();
      m.update.push_back(std::chrono::duration<double>(end - start).count());
    }
  }
  // The transform borrows the installed set: release the set only after the transform is gone.
  filter->SetTransform(nullptr);
  transform->Delete();
  release_solve_set(installed);
}

std::string json_number(double v)
{
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.9g", v);
  return buffer;
}

} // namespace

int main(int argc, char** argv)
{
  long frames = 240;
  int rounds = 3;
  int passes = 5; // of the update timing over the captured constraint sets
  std::string out = "frame.json";
  std::string names = "sphere_solid,sphere_clip,cube_wire_sin,cube_smooth";
  for (int i = 1; i + 1 < argc; i += 2)
  {
    const std::string key = argv[i];
    if (key == "--frames")
    {
      frames = std::atol(argv[i + 1]);
    }
    else if (key == "--rounds")
    {
      rounds = std::atoi(argv[i + 1]);
    }
    else if (key == "--out")
    {
      out = argv[i + 1];
    }
    else if (key == "--update-passes")
    {
      passes = std::atoi(argv[i + 1]);
    }
    else if (key == "--programs")
    {
      names = argv[i + 1];
    }
    else
    {
      std::cerr << "usage: bench_frame [--frames N] [--rounds K] [--programs a,b] "
                   "[--update-passes P] [--out f]\n";
      return 2;
    }
  }

  std::vector<Measurement> measurements;
  std::stringstream list(names);
  for (std::string name; std::getline(list, name, ',');)
  {
    const Program* found = nullptr;
    for (const Program& p : Programs)
    {
      found = name == p.name ? &p : found;
    }
    if (!found)
    {
      std::cerr << "unknown program " << name << "\n";
      return 2;
    }
    measurements.emplace_back();
    measurements.back().program = found;
  }

  // One run per program and round; the frames of each run interleave the two kinds.
  for (int round = 0; round < rounds; ++round)
  {
    for (Measurement& m : measurements)
    {
      std::vector<double> times[3];
      run_frames(m, frames, 6u + static_cast<unsigned>(round), times);
      m.full.insert(m.full.end(), times[Full].begin(), times[Full].end());
      m.render.insert(m.render.end(), times[Render].begin(), times[Render].end());
      m.touched.insert(m.touched.end(), times[Touched].begin(), times[Touched].end());
      m.round_ratios.push_back(median(times[Full]) / median(times[Render]));
      std::cout << m.program->name << ", round " << round + 1 << " of " << rounds << ": full "
                << 1e3 * median(times[Full]) << " ms, render alone " << 1e3 * median(times[Render])
                << " ms, geometry touched " << 1e3 * median(times[Touched]) << " ms" << std::endl;
    }
  }
  for (Measurement& m : measurements)
  {
    time_updates(m, passes);
  }

  std::ofstream json(out);
  json << "{\n  \"frames_per_run\": " << frames << ",\n  \"rounds\": " << rounds
       << ",\n  \"warm_up_frames\": " << WarmUpFrames << ",\n  \"mesh_points\": "
       << (measurements.empty() || !measurements[0].mesh
              ? 0
              : measurements[0].mesh->GetNumberOfPoints())
       << ",\n  \"families\": [\n";
  for (std::size_t i = 0; i < measurements.size(); ++i)
  {
    const Measurement& m = measurements[i];
    json << "    {\"program\": \"" << m.program->name << "\", \"family\": \""
         << (m.program->family == Family::A ? "A" : "B") << "\""
         << ", \"frames_full\": " << m.full.size() << ", \"frames_render\": " << m.render.size()
         << ", \"frame_ms_full\": " << json_number(1e3 * median(m.full))
         << ", \"frame_ms_render\": " << json_number(1e3 * median(m.render))
         << ", \"frame_ms_touched\": " << json_number(1e3 * median(m.touched))
         << ", \"frame_ms_full_q25\": " << json_number(1e3 * quantile(m.full, 0.25))
         << ", \"frame_ms_render_q25\": " << json_number(1e3 * quantile(m.render, 0.25))
         << ", \"frame_ms_touched_q25\": " << json_number(1e3 * quantile(m.touched, 0.25))
         << ", \"ratio_pooled\": " << json_number(median(m.full) / median(m.render))
         << ", \"ratio\": " << json_number(median(m.round_ratios)) << ", \"ratio_min\": "
         << json_number(*std::min_element(m.round_ratios.begin(), m.round_ratios.end()))
         << ", \"ratio_max\": "
         << json_number(*std::max_element(m.round_ratios.begin(), m.round_ratios.end()))
         << ", \"deformation_us\": " << json_number(1e6 * median(m.update))
         << ", \"deformation_in_loop_us\": " << json_number(1e6 * median(m.in_loop))
         << ", \"constraints_median\": " << json_number(median(m.constraints)) << "}"
         << (i + 1 < measurements.size() ? "," : "") << "\n";
    std::cout << m.program->name << ": frame " << 1e3 * median(m.full) << " ms, render alone "
              << 1e3 * median(m.render) << " ms, ratio " << median(m.round_ratios) << ", update "
              << 1e6 * median(m.update) << " us\n";
  }
  json << "  ]\n}\n";
  return 0;
}
