#include "src/update/update_flow.h"

#include "src/update/bundle_path.h"
#include "src/update/check.h"
#include "src/update/download.h"

namespace qorva::update {

Result<void> run_update_flow(const FlowInputs& inputs) {
  // 1. Set up: endpoints, then the bundle path from the running executable.
  if (inputs.settings.endpoints.empty()) return fail("Updater does not have any endpoints set.");
  auto bundle = bundle_path_from_exe(inputs.executable);
  if (!bundle) return std::unexpected(bundle.error());

  CheckParams params;
  params.current_version = inputs.current_version;
  for (const auto& text : inputs.settings.endpoints) {
    auto url = web::parse_url(text);
    if (!url) return std::unexpected(url.error());
    params.endpoints.push_back(std::move(*url));
  }
  params.pubkey = inputs.settings.pubkey;
  params.require_signed_version = inputs.settings.require_signed_version;
  params.allow_downgrades = inputs.settings.allow_downgrades;
  params.allow_insecure_transport = inputs.settings.dangerous_insecure_transport_protocol;
  params.accept_invalid_certs = inputs.settings.dangerous_accept_invalid_certs;
  params.accept_invalid_hostnames = inputs.settings.dangerous_accept_invalid_hostnames;
  params.bundle_path = *bundle;

  // 2. Check.
  auto offer = check_for_update(params);
  if (!offer) return std::unexpected(offer.error());
  if (!*offer) return {};

  // 3. Download; the download verifies the archive.
  auto archive = download_update(**offer, nullptr, nullptr);
  if (!archive) return std::unexpected(archive.error());

  // 4. Install.
  InstallEnv env = inputs.install;
  if (env.swap_helper.empty()) env.swap_helper = (*offer)->bundle_path + "/qorva-studio-swap";
  return install_bundle((*offer)->bundle_path, *archive, env);
}

}  // namespace qorva::update
