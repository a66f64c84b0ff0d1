// How long a launch takes before the engine starts: planning (state.json, the built-in profile
// validated and rendered, the quiet-plasma PWAD found in the cache, the command line) and writing
// (the pre-launch snapshot, the configuration files with their backup, the save folder). The
// process starter is a stand-in that starts nothing, so the figure is the program's own part
// of pressing Play.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/path.h"
#include "engines/common/digest.h"
#include "engines/dsda/dsda.h"
#include "launcher/launcher.h"
#include "profiles/profiles.h"
#include "quietplasma/quietplasma.h"
#include "state/state.h"

namespace {

using namespace wadwick;

class NoProcess : public launcher::Process {
 public:
  int PID() const override { return 1; }
  base::Status Wait() override { return {}; }
};

class NoExec : public launcher::Execer {
 public:
  base::Status Run(const base::Context&, const std::vector<std::string>&, base::Writer&,
                   base::Writer&) override {
    return {};
  }
  base::Result<std::unique_ptr<launcher::Process>> Spawn(const base::Context&,
                                                         const std::vector<std::string>&,
                                                         base::Writer&, base::Writer&) override {
    return std::unique_ptr<launcher::Process>(new NoProcess);
  }
};

void PutU32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// A 14 MB IWAD: one large level-data lump and a DMX DSPLASMA sound, directory at the end.
std::string MakeIWAD() {
  const std::size_t big = 14u << 20;
  std::string sound(8 + 4000, '\0');
  sound[0] = 3;
  sound[2] = static_cast<char>(0x11);
  sound[3] = static_cast<char>(0x2b);
  PutU32(sound, 4, 4000);
  for (std::size_t i = 8; i < sound.size(); ++i) sound[i] = static_cast<char>(i * 7);
  std::string wad(12, '\0');
  wad.replace(0, 4, "IWAD");
  std::size_t big_at = wad.size();
  wad.append(big, '\x5a');
  std::size_t snd_at = wad.size();
  wad += sound;
  std::size_t dir_at = wad.size();
  PutU32(wad, 4, 2);
  PutU32(wad, 8, static_cast<std::uint32_t>(dir_at));
  auto entry = [&](std::size_t pos, std::size_t size, std::string name) {
    std::string e(16, '\0');
    PutU32(e, 0, static_cast<std::uint32_t>(pos));
    PutU32(e, 4, static_cast<std::uint32_t>(size));
    e.replace(8, name.size(), name);
    wad += e;
  };
  entry(big_at, big, "MAP01");
  entry(snd_at, sound.size(), "DSPLASMA");
  return wad;
}

void BM_PlanAndWriteLaunch(benchmark::State& bench) {
  auto fs = base::OSFileSystemPtr();
  std::string root = (std::filesystem::temp_directory_path() / "wadwick-launch-bench").string();
  std::filesystem::remove_all(root);
  platform::Paths paths{base::Join(root, "data"), base::Join(root, "config"),
                        base::Join(root, "cache")};
  std::string install = paths.EngineVersionDir("dsda-doom", "0.28.1");
  (void)fs->MkdirAll(install, 0755);
  (void)fs->WriteFile(base::Join(install, std::string(engines::dsda::kBinaryName)), "", 0755);
  (void)fs->MkdirAll(paths.IWADsDir(), 0755);
  std::string iwad = MakeIWAD();
  (void)fs->WriteFile(base::Join(paths.IWADsDir(), "doom2.wad"), iwad, 0644);
  state::State st;
  st.AddInstall("dsda-doom", {"0.28.1", "2024-01-01T00:00:00Z", install});
  st.SetCurrent("dsda-doom", "0.28.1");
  st.AddIWAD({"DOOM2", "doom2.wad", ""});
  if (!state::Save(*fs, paths.StateFile(), st)) {
    bench.SkipWithError("state.json not written");
    return;
  }

  auto lump = quietplasma::ReadLump(*fs, base::Join(paths.IWADsDir(), "doom2.wad"), "DSPLASMA");
  auto synth = std::make_shared<quietplasma::Synthesizer>(
      quietplasma::NewWithHashes(fs, paths.DerivedDir(), {engines::common::SHA256Hex(**lump)}));
  launcher::Launcher l =
      launcher::New(fs, std::make_shared<NoExec>(), paths.StateFile(), paths.IWADsDir());
  l.SetQuietPlasmaSynth(
      [synth](const std::string& path, double factor) -> base::Result<launcher::QuietPlasmaWAD> {
        auto s = synth->Synthesize(path, factor);
        if (!s) return base::Fail(s.error());
        return launcher::QuietPlasmaWAD{s->path, s->applied};
      });

  launcher::Request req;
  req.engine = std::make_shared<engines::dsda::Engine>(nullptr);
  req.profile = *profiles::Builtin();
  req.iwad_name = "doom2";
  req.pwads = {base::Join(paths.WADDataDir("scythe"), "scythe.wad")};
  req.stdout_writer = std::make_shared<base::DiscardWriter>();
  req.stderr_writer = req.stdout_writer;

  // The first launch synthesises the PWAD; the timed ones find it in the cache.
  auto first = l.Spawn(base::Background(), req);
  if (!first) {
    bench.SkipWithError(first.error().Message().c_str());
    return;
  }
  const std::string cfg = base::Join(install, "dsda-doom.cfg");
  const bool after_session = bench.range(0) != 0;
  for (auto _ : bench) {
    // As after a real session, the engine has saved its configuration on exit.
    if (after_session) {
      bench.PauseTiming();
      auto saved = fs->ReadFile(cfg);
      (void)fs->WriteFile(cfg, saved.value_or("") + "screenblocks 10\n", 0644);
      bench.ResumeTiming();
    }
    auto engine = l.Spawn(base::Background(), req);
    if (!engine) {
      bench.SkipWithError(engine.error().Message().c_str());
      break;
    }
    benchmark::DoNotOptimize(engine);
  }
  std::filesystem::remove_all(root);
}
// Arg 0: the same launch again at once; arg 1: a launch after a session, in which the engine
// saved its configuration on exit (the usual case).
BENCHMARK(BM_PlanAndWriteLaunch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
