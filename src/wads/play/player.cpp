#include "wads/play/player.h"

#include <fmt/format.h>

#include <ctime>
#include <optional>
#include <utility>

#include "base/fs.h"
#include "base/io.h"
#include "base/path.h"
#include "base/strfmt.h"
#include "base/unicode.h"
#include "engines/common/digest.h"
#include "iwads/freedoom/freedoom.h"
#include "wads/library.h"
#include "wads/play/added.h"
#include "wads/play/classify.h"

namespace wadwick::wads::play {

using base::Fail;

const base::Error& ErrUserCancelled() {
  static const base::Error err = base::Error::New("user cancelled");
  return err;
}

std::string LocalMinute(std::chrono::sys_time<std::chrono::nanoseconds> t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(t));
  std::tm tm{};
#ifdef _WIN32
  if (localtime_s(&tm, &secs) != 0) return "?";
#else
  if (localtime_r(&secs, &tm) == nullptr) return "?";
#endif
  char buf[32];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return std::string(buf, n);
}

const std::vector<std::string>& SessionOptions() {
  static const std::vector<std::string> options = {
      "Replay one of these (uses the frozen snapshot, ignores edits)",
      "Update one of these (overwrite its snapshot with your current settings)",
      "New session (default)",
      "Cancel",
  };
  return options;
}

// What follows the id in a session's label.
constexpr char kLabelAfterID[] = "   last played ";

bool LabelNamesSession(const std::string& label, const std::string& id) {
  return !id.empty() && label.starts_with(id + kLabelAfterID);
}

namespace {

std::string OrNone(const std::string& text) { return text.empty() ? "(none)" : text; }

// The draft's file list as "[a b c]".
std::string FileList(const std::vector<std::string>& files) {
  return "[" + fmt::format("{}", fmt::join(files, " ")) + "]";
}

std::vector<std::string> LabelSessions(const std::vector<SessionRef>& sessions) {
  std::vector<std::string> labels;
  labels.reserve(sessions.size());
  for (const SessionRef& s : sessions) {
    labels.push_back(fmt::format("{}{}{}   ({} {})", s.id, kLabelAfterID,
                                 LocalMinute(s.last_played_at), s.engine_id, s.engine_version));
  }
  return labels;
}

bool Picked(int index, std::size_t count) {
  return index >= 0 && static_cast<std::size_t>(index) < count;
}

// The record a fresh add catalogs; a WAD cataloged before keeps everything the user set on it
// and takes only the new files, source and launch defaults.
wads::Metadata BuildMetadata(const source::FetchResult& fetch, std::string sha256,
                             const inspect::Draft& draft,
                             const std::optional<wads::Metadata>& existing) {
  wads::Metadata md;
  if (existing) {
    md = *existing;
    if (md.title.empty()) md.title = draft.title;
    if (md.author.empty()) md.author = draft.author;
    if (md.year.empty()) md.year = draft.year;
  } else {
    md.title = draft.title;
    md.author = draft.author;
    md.year = draft.year;
  }
  md.schema_version = wads::kCurrentSchemaVersion;
  md.name = draft.name;
  md.source = wads::Source{fetch.source_kind, fetch.original_url, std::move(sha256)};
  md.launch.engine = draft.engine;
  md.launch.engine_version = draft.engine_version;
  md.launch.iwad = draft.iwad;
  md.files = draft.files;
  return md;
}

// The catalog name of an input whose own name has no letter a-z or digit (a file named in
// another script): taken from the fetched file's content, so that the same file added again is
// the same WAD; a folder used in place has no one content and is named by its path.
std::string NameFromDigest(const source::FetchResult& fetch, const source::Match& match) {
  auto digest = HashFile(fetch.archive_path);
  std::string hex = digest && !digest->empty() ? *digest : engines::common::SHA256Hex(match.id);
  return "wad-" + hex.substr(0, 16);
}

}  // namespace

// One request on its way through the pipeline. `spawn` tells RunSpawn from Run: the two share
// every step and differ only where a step says so.
struct Player::Flow {
  Player& p;
  const base::Context& ctx;
  const Request& req;
  bool spawn;

  // What a request ends with: a result for Run, the engine and its exit step for RunSpawn.
  struct Outcome {
    Result result;
    Spawned spawned;
  };
  using Out = base::Result<Outcome>;

  // The session question's answer.
  struct SessionPlan {
    bool cancelled = false;
    std::string record_id;  // empty: a new session
    std::string replay_id;  // non-empty: replay this one instead of launching
  };

  Out Cancelled(const std::string& name) const {
    if (spawn) return Fail(ErrUserCancelled());
    Outcome out;
    out.result.canonical_name = name;
    out.result.reason = kReasonUserCancelled;
    return out;
  }

  Out Execute() {
    if (req.cataloged) return LaunchOnlyCataloged();
    // A cataloged name typed exactly as the catalog writes it is launched without asking any
    // source; anything else (another letter case, an extension, a path) is resolved.
    if (!req.search && req.extra_inputs.empty()) {
      std::string name = wads::CanonicalName(req.input);
      if (!name.empty() && name == req.input) {
        auto found = p.catalog_->Exists(name);
        if (!found) return Fail(found.error());
        if (*found) return LaunchCataloged(**found);
      }
    }

    auto matches = p.src_->Resolve(ctx, req.input);
    if (!matches) return Fail(matches.error());
    if (matches->empty()) return Fail(NoMatch(ctx, p.wiki_.get(), req.input));

    auto chosen = ChooseMatch(*matches);
    if (!chosen) return Fail(chosen.error());
    if (!*chosen) return Cancelled("");
    const source::Match& match = **chosen;

    // A curated add always fetches again (its archive is checked against the curated digest);
    // a plain one of a WAD already cataloged launches what is there. Not so for a WAD whose
    // change could not be mended: what is there may be torn, and adding it again is how it is
    // mended, so it is committed again, keeping its record as every re-add does.
    if (req.extra_inputs.empty() && (spawn || !req.curated)) {
      std::string name = wads::CanonicalName(match.hint);
      if (!name.empty()) {
        auto found = p.catalog_->Exists(name);
        if (!found) return Fail(found.error());
        if (*found) {
          auto mended = p.catalog_->RequireMended((*found)->name);
          if (!mended && !mended.error().Is(wads::ErrUnmended())) return Fail(mended.error());
          if (!mended) found->reset();
        }
        if (*found) {
          auto out = LaunchMended(**found);
          // The WAD is in the library, whatever became of the rest: an add of it again says
          // so as the first add did.
          if (!out) return Fail(MakeAddedError((*found)->name, out.error()));
          out->result.cached = true;
          if (!spawn) {
            out->result.note = fmt::format("Already cataloged as {} — using cached copy",
                                           base::Quote((*found)->name));
          }
          return out;
        }
      }
    }

    auto fetch = p.src_->Fetch(ctx, match);
    if (!fetch) return Fail(fetch.error());
    // Owned until the request ends: the commit moves the files out, and whatever is left over
    // (after a failure too) goes with it.
    auto staged = p.unpack_(fetch->archive_path, fetch->original_url);
    if (!staged) return Fail(staged.error());
    if (auto st = GatherExtras(staged->path()); !st) return Fail(st.error());
    std::optional<std::string> checked_digest;  // hashed once, for the check and the record
    if (!spawn && req.curated && !req.curated->sha256.empty()) {
      auto digest = HashFile(fetch->archive_path);
      if (!digest) {
        return Fail(
            base::Errorf("play: hash archive for {}: {}", base::Quote(req.input), digest.error()));
      }
      if (base::ToLower(*digest) != base::ToLower(req.curated->sha256)) {
        return Fail(base::Errorf("play: archive sha256 mismatch for {}: got {} want {}",
                                 base::Quote(req.input), *digest, req.curated->sha256));
      }
      checked_digest = std::move(*digest);
    }
    auto draft = BuildDraft(staged->path(), match, *fetch);
    if (!draft) return Fail(draft.error());
    auto confirmed = ConfirmDraft(std::move(*draft));
    if (!confirmed) return Fail(confirmed.error());
    auto md = Commit(*fetch, staged->path(), *confirmed, std::move(checked_digest));
    if (!md) return Fail(md.error());
    auto out = LaunchCataloged(*md);
    // From here on the WAD is in the library, whatever became of the rest.
    if (!out) return Fail(MakeAddedError(md->name, out.error()));
    return out;
  }

  Out LaunchOnlyCataloged() {
    // The name becomes a file name; one that would leave the catalog's folder is no WAD of it.
    std::optional<wads::Metadata> md;
    if (base::IsSafePathElement(req.input)) {
      auto found = p.catalog_->Exists(req.input);
      if (!found) return Fail(found.error());
      md = std::move(*found);
    }
    if (!md) {
      return Fail(wads::NotInLibraryError(req.input));
    }
    return LaunchCataloged(*md);
  }

  // The chosen match, or none when the user cancelled.
  base::Result<std::optional<source::Match>> ChooseMatch(const std::vector<source::Match>& ms) {
    if (ms.size() == 1 || req.yes) return ms.front();
    std::vector<std::string> options;
    options.reserve(ms.size());
    for (const source::Match& m : ms) options.push_back(m.display_name + "  " + m.hint);
    auto index = p.prompt_->Choose("Pick a match:", options);
    if (!index) return Fail(index.error());
    if (!Picked(*index, ms.size())) return std::optional<source::Match>();
    return ms[static_cast<std::size_t>(*index)];
  }

  base::Status GatherExtras(const std::string& staged) {
    for (const std::string& extra : req.extra_inputs) {
      auto matches = p.src_->Resolve(ctx, extra);
      if (!matches) return Fail(matches.error());
      if (matches->empty()) {
        return Fail(base::Errorf("play: no source found for extra input {}", base::Quote(extra)));
      }
      auto fetch = p.src_->Fetch(ctx, matches->front());
      if (!fetch) return Fail(fetch.error());
      if (auto st = GatherInto(staged, fetch->archive_path, fetch->original_url); !st) {
        return Fail(
            base::Errorf("play: gather extra input {}: {}", base::Quote(extra), st.error()));
      }
    }
    return {};
  }

  base::Result<inspect::Draft> BuildDraft(const std::string& staged, const source::Match& match,
                                          const source::FetchResult& fetch) {
    auto inspected = p.inspect_(staged);
    if (!inspected) return Fail(inspected.error());
    inspect::Draft draft = std::move(*inspected);
    draft.author = match.author;
    draft.year = match.year;
    if (std::string name = wads::CanonicalName(match.hint); !name.empty()) {
      draft.name = std::move(name);
    } else if (std::string from_input = wads::CanonicalName(req.input); !from_input.empty()) {
      draft.name = std::move(from_input);
    } else {
      // Not the inspection's name, which is the staged folder's random one.
      draft.name = NameFromDigest(fetch, match);
    }
    if (draft.engine.empty()) {
      for (const std::string& entry : p.checker_->EnginePriority()) {
        auto [engine, version] = ParseEngineRef(entry);
        if (engine.empty()) continue;
        draft.engine = engine;
        draft.engine_version = version;
        draft.reasons.push_back(
            fmt::format("engine={}: filled from default_engines priority list", engine));
        break;
      }
    }
    if (req.curated) {
      const CuratedMeta& c = *req.curated;
      if (!c.name.empty()) draft.name = c.name;
      if (!c.title.empty()) draft.title = c.title;
      if (!c.author.empty()) draft.author = c.author;
      if (!c.year.empty()) draft.year = c.year;
      if (!c.engine.empty()) draft.engine = c.engine;
      if (!c.iwad.empty()) draft.iwad = c.iwad;
    }
    // Engine ids are lower case wherever they are stored or looked up; a configured or curated
    // "GZDoom" is the same engine.
    draft.engine = base::ToLower(draft.engine);
    return draft;
  }

  base::Result<inspect::Draft> ConfirmDraft(inspect::Draft draft) {
    if (req.yes || req.assume_draft_ok) return draft;
    std::string msg = fmt::format("Detected: engine={} iwad={} files={}", OrNone(draft.engine),
                                  OrNone(draft.iwad), FileList(draft.files));
    for (const std::string& r : draft.reasons) msg += "\n  · " + r;
    for (const std::string& w : draft.warnings) msg += "\n  ! " + w;
    msg += "\n— looks right?";
    auto ok = p.prompt_->Confirm(msg, true);
    if (!ok) return Fail(ok.error());
    if (*ok) return draft;
    auto engine = p.prompt_->AskString("Engine:", draft.engine);
    if (!engine) return Fail(engine.error());
    draft.engine = base::ToLower(*engine);
    auto iwad = p.prompt_->AskString("IWAD:", draft.iwad);
    if (!iwad) return Fail(iwad.error());
    draft.iwad = std::move(*iwad);
    return draft;
  }

  base::Result<wads::Metadata> Commit(const source::FetchResult& fetch, const std::string& staged,
                                      const inspect::Draft& draft,
                                      std::optional<std::string> digest) {
    // The name becomes the WAD's folder and file name; a curated name comes from the network.
    if (draft.name.empty()) return Fail(wads::ErrEmptyName());
    if (!base::IsSafePathElement(draft.name)) {
      return Fail(base::Errorf("play: unsafe WAD name {}", base::Quote(draft.name)));
    }
    // A folder used in place, or a file that vanished, has no digest; the WAD is still added.
    if (!digest) {
      auto hashed = HashFile(fetch.archive_path);
      digest = hashed ? *hashed : "";
    }
    // The record kept is the one the catalog finds while it holds the WAD, not one read
    // earlier: a change of the WAD made meanwhile (a warp set in another window) stays.
    return p.catalog_->Commit(
        staged, draft.name,
        [&](const std::optional<wads::Metadata>& kept) -> base::Result<wads::Metadata> {
          return BuildMetadata(fetch, *digest, draft, kept);
        });
  }

  base::Result<SessionPlan> ChooseSession(const wads::Metadata& md) {
    SessionPlan plan;
    if (!p.recorder_) return plan;
    std::vector<base::Error> unreadable;
    auto sessions = p.recorder_->ListByWAD(md.name, &unreadable);
    if (!sessions) return Fail(sessions.error());
    // A session that cannot be offered must not vanish without a word: the user would look for
    // it in vain. Its file may belong to another WAD; it is named either way.
    if (req.messages) {
      for (const base::Error& e : unreadable) {
        (void)req.messages->Write(fmt::format("warning: {} (session left out)\n", e.Message()));
      }
    }
    if (sessions->empty() || req.yes) return plan;

    if (req.messages) {
      std::string lines;
      int n = 0;
      for (const SessionRef& s : *sessions) {
        lines += fmt::format("  {}) {}   {}   ({} {}, {})\n", ++n, s.id,
                             LocalMinute(s.last_played_at), s.engine_id, s.engine_version,
                             s.profile_name.empty() ? "default" : s.profile_name);
      }
      (void)req.messages->Write(lines);  // informative only
    }
    auto choice = p.prompt_->Choose(fmt::format("Existing sessions for {} (sorted by last "
                                                "played):\nWhat do you want to do?",
                                                base::Quote(md.name)),
                                    SessionOptions());
    if (!choice) return Fail(choice.error());
    switch (*choice) {
      case SessionChoiceReplay:
      case SessionChoiceUpdate: {
        bool replay = *choice == SessionChoiceReplay;
        auto pick =
            p.prompt_->Choose(replay ? "Pick a session to replay:" : "Pick a session to update:",
                              LabelSessions(*sessions));
        if (!pick) return Fail(pick.error());
        if (!Picked(*pick, sessions->size())) {
          plan.cancelled = true;
        } else {
          const std::string& id = (*sessions)[static_cast<std::size_t>(*pick)].id;
          (replay ? plan.replay_id : plan.record_id) = id;
        }
        return plan;
      }
      case SessionChoiceNew:
        return plan;
      default:
        plan.cancelled = true;
        return plan;
    }
  }

  // The first engine of default_engines that is installed, else the first it names (the
  // install offer follows); empty when it names none.
  std::string AutomaticEngine() {
    std::string first;
    for (const std::string& entry : p.checker_->EnginePriority()) {
      std::string engine = base::ToLower(ParseEngineRef(entry).first);
      if (engine.empty()) continue;
      if (p.checker_->EngineInstalled(engine)) return engine;
      if (first.empty()) first = std::move(engine);
    }
    return first;
  }

  // Launches a cataloged WAD, unless a change of it was cut short and could not be mended: its
  // folder may hold part of that change, and the engine, a replay of one of its sessions too,
  // would play the torn files. That is told before any question is asked: it is what the user
  // needs to know, and what mends it.
  Out LaunchCataloged(const wads::Metadata& cataloged) {
    if (auto st = p.catalog_->RequireMended(cataloged.name); !st) return Fail(st.error());
    return LaunchMended(cataloged);
  }

  // Launches a cataloged WAD known to be whole: overrides, the IWAD with its Freedoom offer, the
  // engine with its install offer, the session question, then the launch or replay and the
  // record.
  Out LaunchMended(const wads::Metadata& cataloged) {
    if (spawn && req.dry_run) {
      return Fail(base::Error::New("play: RunSpawn does not support DryRun (use Run for dry-run)"));
    }
    wads::Metadata md = cataloged;
    Request launch_req = req;
    if (!req.override_eng.empty()) md.launch.engine = req.override_eng;
    if (!req.override_ver.empty()) md.launch.engine_version = req.override_ver;
    if (!req.override_iwad.empty()) md.launch.iwad = req.override_iwad;
    // A hand-edited per-WAD file or an override may spell the engine in capitals; the installed
    // engines and the sessions know it by its lower-case id.
    md.launch.engine = base::ToLower(md.launch.engine);
    // No engine means "choose automatically", as the engine selector's Default does; an empty
    // id is no engine to offer for install. The choice is not written into the WAD, so a later
    // default_engines applies to it too.
    if (md.launch.engine.empty()) md.launch.engine = AutomaticEngine();
    if (md.launch.engine.empty()) {
      return Fail(
          base::Errorf("{} names no engine and no default engine is set: choose an engine or set "
                       "default_engines",
                       md.name));
    }

    // A WAD that names no IWAD (a gameplay mod without maps, say) plays on the configured
    // default; it is not written into the WAD, so a later default applies to it too.
    if (md.launch.iwad.empty()) md.launch.iwad = p.checker_->DefaultIWAD();
    if (md.launch.iwad.empty()) {
      return Fail(base::Errorf(
          "{} names no IWAD and no default IWAD is set: choose an IWAD or set default_iwad",
          md.name));
    }
    const std::string wanted_iwad = md.launch.iwad;
    std::optional<std::string> iwad = p.checker_->ResolveIWAD(wanted_iwad);
    if (!iwad) {
      std::string fallback = iwads::freedoom::FallbackFor(wanted_iwad);
      if (!fallback.empty()) {
        bool install = req.yes;
        if (!install) {
          auto ok = p.prompt_->Confirm(
              fmt::format("IWAD {} not registered. Install Freedoom ({}) as a free stand-in?",
                          wanted_iwad, fallback),
              true);
          if (!ok) return Fail(ok.error());
          install = *ok;
        }
        if (install) {
          if (auto st = p.checker_->InstallFreedoom(ctx); !st) return Fail(st.error());
          iwad = p.checker_->ResolveIWAD(wanted_iwad);
        }
      }
      if (!iwad) {
        return Fail(base::Errorf(
            "IWAD {} not registered (run `wadwick iwad import <path>` or `wadwick iwad install "
            "freedoom`)",
            wanted_iwad));
      }
    }
    std::string note;
    if (*iwad != wanted_iwad) {
      note = fmt::format("Using {} as stand-in for {}", *iwad, wanted_iwad);
      md.launch.iwad = *iwad;
      if (!launch_req.override_iwad.empty()) launch_req.override_iwad = *iwad;
    }

    const std::string& engine = md.launch.engine;
    if (!p.checker_->EngineInstalled(engine)) {
      bool install = req.yes;
      if (!install) {
        auto ok = p.prompt_->Confirm(
            fmt::format("engine {} is required but not installed. Install latest now?",
                        base::Quote(engine)),
            true);
        if (!ok) return Fail(ok.error());
        install = *ok;
      }
      if (!install) return Fail(base::Errorf("engine {} not installed; cancelled", engine));
      if (auto st = p.checker_->InstallEngine(ctx, engine); !st) return Fail(st.error());
    }

    auto plan = ChooseSession(md);
    if (!plan) return Fail(plan.error());
    if (plan->cancelled) return Cancelled(md.name);

    Outcome out;
    out.result.canonical_name = md.name;
    out.result.note = note;
    if (!spawn && req.dry_run) {
      out.result.reason = kReasonDryRun;
      return out;
    }

    if (!plan->replay_id.empty()) {
      if (spawn) {
        auto engine_handle = p.recorder_->ReplaySpawn(ctx, plan->replay_id, launch_req);
        if (!engine_handle) return Fail(engine_handle.error());
        out.spawned.engine = std::move(*engine_handle);
        return out;
      }
      auto replayed = p.recorder_->Replay(ctx, plan->replay_id, launch_req);
      if (!replayed) return Fail(replayed.error());
      out.result.launched = true;
      out.result.session = std::move(*replayed);
      return out;
    }

    SessionBuild build;
    build.wad_name = md.name;
    build.display_name = md.title.empty() ? md.name : md.title;
    build.profile_name = req.profile;
    build.iwad_name = md.launch.iwad;
    build.engine_id = md.launch.engine;

    if (spawn) {
      auto started = p.launcher_->Spawn(ctx, md, launch_req);
      if (!started) return Fail(started.error());
      out.spawned.engine = std::move(started->engine);
      if (p.recorder_) {
        build.engine_version = started->info.engine_version;
        build.profile = std::move(started->info.resolved_profile);
        build.metadata = std::move(md);
        // Runs after the request has returned, on another thread: it holds its own references.
        out.spawned.on_exit = [recorder = p.recorder_, id = plan->record_id,
                               build = std::move(build)]() { return recorder->Record(id, build); };
      }
      return out;
    }

    auto info = p.launcher_->Launch(ctx, md, launch_req);
    if (!info) return Fail(info.error());
    if (p.recorder_) {
      build.engine_version = info->engine_version;
      build.profile = info->resolved_profile;
      build.metadata = md;
      if (auto st = p.recorder_->Record(plan->record_id, build); !st) return Fail(st.error());
    }
    out.result.launched = true;
    out.result.session = std::move(info->session);
    return out;
  }
};

Player::Player(std::shared_ptr<source::Source> src, Unpacker unpack, Inspection inspect,
               std::shared_ptr<Prompter> prompt, std::shared_ptr<Catalog> catalog,
               std::shared_ptr<EngineChecker> checker, std::shared_ptr<Launcher> launcher,
               std::shared_ptr<SessionRecorder> recorder)
    : src_(std::move(src)),
      unpack_(std::move(unpack)),
      inspect_(std::move(inspect)),
      prompt_(std::move(prompt)),
      catalog_(std::move(catalog)),
      checker_(std::move(checker)),
      launcher_(std::move(launcher)),
      recorder_(std::move(recorder)) {}

void Player::SetWikiSuggester(std::shared_ptr<WikiSuggester> wiki) { wiki_ = std::move(wiki); }

base::Result<Result> Player::Run(const base::Context& ctx, const Request& request) {
  Flow flow{*this, ctx, request, false};
  auto out = flow.Execute();
  if (!out) return Fail(out.error());
  return std::move(out->result);
}

base::Result<Spawned> Player::RunSpawn(const base::Context& ctx, const Request& request) {
  Flow flow{*this, ctx, request, true};
  auto out = flow.Execute();
  if (!out) return Fail(out.error());
  return std::move(out->spawned);
}

Player New(std::shared_ptr<source::Source> src, Unpacker unpack, Inspection inspect,
           std::shared_ptr<Prompter> prompt, std::shared_ptr<Catalog> catalog,
           std::shared_ptr<EngineChecker> checker, std::shared_ptr<Launcher> launcher,
           std::shared_ptr<SessionRecorder> recorder) {
  return Player(std::move(src), std::move(unpack), std::move(inspect), std::move(prompt),
                std::move(catalog), std::move(checker), std::move(launcher), std::move(recorder));
}

base::Result<std::string> HashFile(const std::string& path) {
  if (path.empty()) return std::string();
  auto file = base::OSFileSystem().Open(path);
  if (!file) return Fail(file.error());
  base::DiscardWriter none;
  return engines::common::CopySHA256(none, **file);
}

}  // namespace wadwick::wads::play
