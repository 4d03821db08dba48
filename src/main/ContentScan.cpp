#include "main/ContentScan.h"

#include <vector>

#include "Pathutil.h"
#include "Resources.h"
#include "UDatUpdater.h"

namespace extmerge {

std::string GetDstDir(Platform& platform) {
  std::vector<std::string> params = platform.CommandParameters();
  std::string key = params.empty() ? std::string() : params[0];
  std::optional<std::string> value = platform.ReadClassesRootDefault(key + "\\dstDir");
  // A host directory that cannot be found ends the run: working relative to
  // the current directory instead would write catalogues somewhere no host
  // reads them, and still report success.
  if (!value || value->empty()) {
    throw Exception(FormatWithString(platform.LoadResString(IDS_HOST_NOT_FOUND), key));
  }
  return *value;
}

void RegisterAllContents(RunContext& ctx) {
  std::string root = JoinPath(GetDstDir(ctx.sys), "Data\\ExtContents");
  if (!IsDirectory(ctx.sys, root)) return;
  std::vector<DirEntry> entries;
  // A root that cannot be listed holds nothing to register.
  if (ctx.sys.ListDirectory(root, entries) != ListStatus::kOk) return;
  std::vector<std::string> folders;
  for (const DirEntry& e : entries) {
    if (e.name.empty() || e.name[0] == '.') continue;
    if ((e.attributes & kAttrDirectory) == 0) continue;
    folders.push_back(root + "\\" + e.name);
  }
  // Holding sections merged in memory pays off only when a later folder
  // merges into them again; with a single folder every section is merged
  // once, straight through the catalogue.
  RunContext run = ctx;
  if (folders.size() < 2) run.held = nullptr;
  for (const std::string& folder : folders) RegisterContent(run, folder);
}

void RegisterContent(RunContext& ctx, const std::string& folder) {
  // Read afresh for every folder: the value may change during a run.
  std::string host = GetDstDir(ctx.sys);
  // A folder that cannot be listed (no permission, a broken medium) would
  // look like one without catalogues, and its pack would silently stay
  // unregistered: the user is told instead.
  std::vector<DirEntry> entries;
  if (ctx.sys.ListDirectory(folder, entries) == ListStatus::kFailed) {
    throw Exception(FormatWithString(ctx.sys.LoadResString(IDS_CANNOT_READ), folder));
  }
  {
    TTemplateDatUpdater updater(ctx.store, JoinPath(folder, "Template.dat"),
                                JoinPath(host, "Data\\Template\\Template.dat"));
    updater.HoldSectionsIn(ctx.held);
    updater.Update();
  }
  {
    TBackGroundDatUpdater updater(ctx.store, JoinPath(folder, "BackGrnd.dat"),
                                  JoinPath(host, "Data\\Backgrnd\\BackGrnd.dat"));
    updater.HoldSectionsIn(ctx.held);
    updater.Update();
  }
}

}  // namespace extmerge
