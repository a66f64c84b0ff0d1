#include "platform/platform.h"

#include <gtest/gtest.h>

#include <map>

#include "base/path.h"

namespace wadwick::platform {
namespace {

// Test paths are written POSIX-style and become native ones ("C:\\d\\x") on Windows, where
// an absolute path needs a volume.
std::string P(std::string s) {
#ifdef _WIN32
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  return "C:" + s;
#else
  return s;
#endif
}

std::string Sep() { return std::string(1, base::kPathSeparator); }

EnvLookup MapEnv(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const std::string& name) {
    auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
  };
}

const BaseFolders kLinuxBase{P("/home/u/.local/share"), P("/home/u/.config"), P("/home/u/.cache"),
                             P("/home/u")};

TEST(NewPathsTest, OverridingVariables) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    Paths want;
  } cases[] = {
      {"unset",
       {},
       {P("/home/u/.local/share/wadwick"), P("/home/u/.config/wadwick"),
        P("/home/u/.cache/wadwick")}},
      {"empty and relative values are ignored",
       {{"XDG_DATA_HOME", ""}, {"XDG_CONFIG_HOME", "rel/config"}, {"XDG_CACHE_HOME", "./c"}},
       {P("/home/u/.local/share/wadwick"), P("/home/u/.config/wadwick"),
        P("/home/u/.cache/wadwick")}},
      {"absolute config moves only config",
       {{"XDG_CONFIG_HOME", P("/etc/xdg//")}},
       {P("/home/u/.local/share/wadwick"), P("/etc/xdg/wadwick"), P("/home/u/.cache/wadwick")}},
      {"all three",
       {{"XDG_DATA_HOME", P("/d")}, {"XDG_CONFIG_HOME", P("/c")}, {"XDG_CACHE_HOME", P("/k")}},
       {P("/d/wadwick"), P("/c/wadwick"), P("/k/wadwick")}},
      {"profile placeholder expanded before the absolute test",
       {{"XDG_DATA_HOME", "%USERPROFILE%" + Sep() + "games"}, {"XDG_CACHE_HOME", "x%USERPROFILE%"}},
       {P("/home/u/games/wadwick"), P("/home/u/.config/wadwick"), P("/home/u/.cache/wadwick")}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NewPathsFrom(MapEnv(c.env), kLinuxBase), c.want) << c.name;
  }
}

TEST(NewPathsTest, PlaceholderWithoutProfileIsIgnored) {
  BaseFolders base = kLinuxBase;
  base.profile = "";
  Paths p = NewPathsFrom(MapEnv({{"XDG_CONFIG_HOME", "%USERPROFILE%" + Sep() + "cfg"}}), base);
  EXPECT_EQ(p.config, P("/home/u/.config/wadwick"));
}

TEST(NewPathsTest, SeparatedRootsPartWADFileFromWADDataDir) {
  Paths together = NewPathsFrom(MapEnv({}), {P("/r"), P("/r"), P("/r/cache"), P("/home/u")});
  EXPECT_EQ(base::Dir(together.WADFile("sunlust")), together.WADsDataDir());

  Paths apart = NewPathsFrom(MapEnv({{"XDG_CONFIG_HOME", P("/cfg")}}),
                             {P("/r"), P("/r"), P("/r/cache"), P("/home/u")});
  EXPECT_EQ(apart.WADFile("sunlust"), P("/cfg/wadwick/wads/sunlust.toml"));
  EXPECT_EQ(apart.WADDataDir("sunlust"), P("/r/wadwick/wads/sunlust"));
}

TEST(NewPathsTest, WindowsBaseFolderFallbacks) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string known_local, known_profile;
    BaseFolders want;
  } cases[] = {
      {"known folder wins",
       {{"LOCALAPPDATA", P("/env/local")}, {"USERPROFILE", P("/users/u")}},
       P("/known/local"),
       P("/known/profile"),
       {P("/known/local"), P("/known/local"), P("/known/local/cache"), P("/users/u")}},
      {"LOCALAPPDATA when the lookup fails",
       {{"LOCALAPPDATA", P("/env/local")}, {"USERPROFILE", P("/users/u")}},
       "",
       "",
       {P("/env/local"), P("/env/local"), P("/env/local/cache"), P("/users/u")}},
      {"AppData/Local under the profile",
       {{"USERPROFILE", P("/users/u")}},
       "",
       "",
       {P("/users/u/AppData/Local"), P("/users/u/AppData/Local"), P("/users/u/AppData/Local/cache"),
        P("/users/u")}},
      {"profile from the shell when USERPROFILE is empty",
       {},
       "",
       P("/known/profile"),
       {P("/known/profile/AppData/Local"), P("/known/profile/AppData/Local"),
        P("/known/profile/AppData/Local/cache"), P("/known/profile")}},
  };
  for (const auto& c : cases) {
    BaseFolders got = WindowsBaseFolders(MapEnv(c.env), c.known_local, c.known_profile);
    EXPECT_EQ(got.data, c.want.data) << c.name;
    EXPECT_EQ(got.config, c.want.config) << c.name;
    EXPECT_EQ(got.cache, c.want.cache) << c.name;
    EXPECT_EQ(got.profile, c.want.profile) << c.name;
  }
  // Default layout on Windows: data and config in one folder, the cache below it.
  Paths p = NewPathsFrom(MapEnv({}), WindowsBaseFolders(MapEnv({}), P("/la"), P("/u")));
  EXPECT_EQ(p, (Paths{P("/la/wadwick"), P("/la/wadwick"), P("/la/cache/wadwick")}));
}

#ifdef _WIN32
TEST(NewPathsTest, WindowsKnownFoldersAnswerWithoutTheEnvironment) {
  // With every variable hidden only the shell's lookup can give these folders.
  BaseFolders b = HostBaseFolders([](const std::string&) { return std::string(); });
  EXPECT_EQ(b.data, Getenv("LOCALAPPDATA"));
  EXPECT_EQ(b.config, b.data);
  EXPECT_EQ(b.cache, base::Join(b.data, "cache"));
  EXPECT_EQ(b.profile, Getenv("USERPROFILE"));
  EXPECT_TRUE(base::IsAbs(b.data)) << b.data;
}
#endif

TEST(PathsTest, Operations) {
  const Paths p{P("/d"), P("/c"), P("/k")};
  struct Case {
    std::string got, want;
  } cases[] = {
      {p.EnginesDir(), P("/d/engines")},
      {p.EngineDir("dsda-doom"), P("/d/engines/dsda-doom")},
      {p.EngineVersionDir("gzdoom", "4.12.2"), P("/d/engines/gzdoom/4.12.2")},
      {p.EngineCurrentLink("gzdoom"), P("/d/engines/gzdoom/current")},
      {p.IWADsDir(), P("/d/iwads")},
      {p.StateFile(), P("/d/state.json")},
      {p.WADsDataDir(), P("/d/wads")},
      {p.WADDataDir("eviternity"), P("/d/wads/eviternity")},
      {p.StatusBarsDir(), P("/d/statusbars")},
      {p.StatusBarFile("nhud.wad"), P("/d/statusbars/nhud.wad")},
      {p.StatusBarFile("plain"), P("/d/statusbars/plain")},
      {p.ConfigFile(), P("/c/config.toml")},
      {p.ProfilesDir(), P("/c/profiles")},
      {p.ProfileFile("fast"), P("/c/profiles/fast.toml")},
      {p.WADsDir(), P("/c/wads")},
      {p.WADFile("eviternity"), P("/c/wads/eviternity.toml")},
      {p.SessionsDir(), P("/c/sessions")},
      {p.SessionFile("20240101-abc"), P("/c/sessions/20240101-abc.toml")},
      {p.GUIStateFile(), P("/c/gui_state.json")},
      {p.DownloadsDir(), P("/k/downloads")},
      {p.DerivedDir(), P("/k/derived")},
      {p.RecommendedCacheFile(), P("/k/recommended.json")},
      // Joined and cleaned lexically.
      {Paths{P("/d/"), P("/c/./x/.."), P("/k")}.ProfileFile("a"), P("/c/profiles/a.toml")},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(PlatformTest, HostAndProbe) {
  Platform host = HostPlatform();
  EXPECT_EQ(host.String(), host.os + "/" + host.arch);
#ifdef _WIN32
  EXPECT_EQ(host.os, "windows");
#elif defined(__linux__)
  EXPECT_EQ(host.os, "linux");
#endif
#if defined(__x86_64__) || defined(_M_X64)
  EXPECT_EQ(host.arch, "amd64");
#endif
  auto res = NativeResolution();
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().Message(), "native resolution probe: not implemented on " + host.os);
}

TEST(NewPathsTest, ProcessRootsAreAbsoluteAndStable) {
  auto a = NewPaths();
  ASSERT_TRUE(a);
  EXPECT_TRUE(base::IsAbs(a->data)) << a->data;
  EXPECT_EQ(base::Base(a->config), "wadwick");
  EXPECT_EQ(*NewPaths(), *a);
  // The processes' marks lie in this data root, whatever the temporary folder is.
  EXPECT_EQ(a->OwnersDir(), base::Join(a->data, "owners"));
}

}  // namespace
}  // namespace wadwick::platform
