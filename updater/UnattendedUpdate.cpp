// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "UnattendedUpdate.h"

#include <exception>
#include <stdexcept>
#include <mutex>
#include <ostream>
#include <thread>

#include "CLog.h"
#include "UpdateManager.h"
#include "platform/Platform.h"
#include "resources/ResourcesExchange.h"

namespace Selvane {
namespace Updater {

namespace {
const char* const kDownloading = "Downloading latest version...";
const char* const kUpdateFailed = "Update failed.";
const char* const kInstallFailed = "Install failed.";
const char* const kRestartNeeded = "Update installed. Restart your computer to complete it.";
const char* const kTurnedOff = "Updates are turned off by your administrator.";
}  // namespace

// The text of the first error line logged while the update runs: the root
// cause (a refused connection, a checksum that did not match) comes before
// the lines that report its consequences. The logger calls receive() from
// any thread, under its own lock.
class UnattendedUpdate::FirstError : public CLogReceiver {
 public:
  FirstError() {
    CLog& log = CLog::instance();
    // Lets error lines through to the receiver even with every output off.
    log.setSecondOutput(true);
    log.setReceiver(this);
  }
  ~FirstError() override { CLog::instance().setReceiver(nullptr); }

  void receive(const std::string& line) override {
    // "[LOG] ms | thread | channel | level | text": the level is the
    // fourth field, the text all after it.
    std::size_t fieldStart[5] = {0, 0, 0, 0, 0};
    for (int field = 1; field < 5; ++field) {
      const std::size_t separator = line.find(" | ", fieldStart[field - 1]);
      if (separator == std::string::npos) return;
      fieldStart[field] = separator + 3;
    }
    std::string level = line.substr(fieldStart[3], fieldStart[4] - 3 - fieldStart[3]);
    while (!level.empty() && level.back() == ' ') level.pop_back();
    if (level != "error" && level != "except" && level != "assert") return;
    std::string text = line.substr(fieldStart[4]);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    while (!text.empty() && text.front() == ' ') text.erase(0, 1);
    // Every run logs it (the updater has no resources folder): no reason.
    if (text == "Resources Folder not yet defined") return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_text.empty()) m_text = text;
  }

  std::string text() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_text;
  }

 private:
  std::mutex m_mutex;
  std::string m_text;
};

UnattendedUpdate::UnattendedUpdate(const CommandLineOptions& options, std::ostream& err, ConsoleProgress::Mode mode,
                                   UpdateManager::AdministratorPolicy policy)
    : m_progress(err, mode),
      m_firstError(std::make_unique<FirstError>()),
      m_update(options.sku, options.server, options.affinity, options.installedVersion, std::move(policy)),
      m_flow(*this, options.sku) {}

UnattendedUpdate::~UnattendedUpdate() = default;

ConsoleProgress::Mode UnattendedUpdate::modeFor(const CommandLineOptions& options) {
  if (options.quiet) return ConsoleProgress::Mode::Quiet;
  return Platform::StandardErrorIsTerminal() ? ConsoleProgress::Mode::Terminal : ConsoleProgress::Mode::Lines;
}

int UnattendedUpdate::run() {
  CLOG(CLog::Info, "init", "Unattended update of " << m_update.sku());
  if (!m_update.updatesAllowed()) {
    m_flow.startTurnedOff();
    // Not a failure: the administrator decided, and there is nothing to do.
    m_progress.notice(kTurnedOff);
    return kSucceeded;
  }
  m_update.addProduct([this] { m_flow.onProductChanged(); });
  if (!m_flow.start()) {
    const ProductSnapshot product = readProduct();
    std::string why;
    try {
      const UpdateManager::ProductDescription& description =
          m_update.manager().GetProduct(m_update.productKey()).description;
      if (!description.signatureProblem.empty())
        why = "the release " + description.latestVersion + " of " + m_update.sku() +
              " is refused: " + description.signatureProblem;
    } catch (const std::out_of_range&) {
    }
    if (why.empty() && (!product.found || product.status == UpdateManager::ProductStatus::Unknown ||
                        product.status == UpdateManager::ProductStatus::Error))
      why = "no release of " + m_update.sku() + " could be read from " + m_update.server();
    if (why.empty()) why = "the download of " + m_update.sku() + " did not start";
    m_progress.notice(why);
    const std::string cause = m_firstError->text();
    if (!cause.empty() && cause != why) m_progress.notice(cause);
    return kFailed;
  }
  if (m_flow.quitRequested()) {
    // Nothing offered: nothing was fetched.
    m_progress.step(m_update.sku() + " is up to date.");
    return kSucceeded;
  }
  while (!m_closed && !m_installFailed && !m_flow.quitRequested()) {
    std::this_thread::sleep_for(kTick);
    m_update.tick();
    m_flow.onTimer();
    showDownload();
  }
  if (m_installFailed) return fail(kInstallFailed);
  if (!m_flow.updateSucceeded()) return fail(kUpdateFailed);
  m_progress.finish();
  // The installer was told not to restart and says nothing itself.
  if (m_message == kRestartNeeded) m_progress.notice(kRestartNeeded);
  return kSucceeded;
}

int UnattendedUpdate::fail(const std::string& what) {
  m_progress.notice(what);
  std::string cause = m_firstError->text();
  if (cause.empty()) cause = m_diagnostic;
  if (!cause.empty()) m_progress.notice(cause);
  return kFailed;
}

void UnattendedUpdate::showDownload() {
  if (!m_downloading || m_flow.quitRequested()) return;
  const ProductSnapshot product = readProduct();
  if (!product.found || product.status != UpdateManager::ProductStatus::DownloadInProgress) return;
  m_progress.download(product.downloadedBytes, product.totalBytes, product.downloadFraction, now());
}

ProductSnapshot UnattendedUpdate::readProduct() { return m_update.readProduct(); }

bool UnattendedUpdate::launchDownload(bool restart) { return m_update.launchDownload(restart); }

bool UnattendedUpdate::launchInstaller(bool silent) { return m_update.launchInstaller(silent); }

void UnattendedUpdate::cancelDownload() { m_update.cancelDownload(); }

void UnattendedUpdate::startRefresh() {
  // Only "Launch Installer" asks for it, and no button is ever shown here;
  // should it come, it runs at once on this thread, which has no window to
  // keep alive.
  std::shared_ptr<UpdateManager::ResourcesExchange> exchange =
      m_update.manager().BeginRefresh(m_update.productKey());
  UpdateManager::ResourcesReply reply;
  try {
    if (exchange) reply = exchange->run();
  } catch (const std::exception& e) {
    CLOG(CLog::Error, "update_manager", "Refresh of " << m_update.sku() << " failed: " << e.what());
  }
  m_update.manager().FinishRefresh(m_update.productKey(), reply);
  m_flow.onRefreshFinished();
}

void UnattendedUpdate::setMessage(const std::string& message) {
  if (message == m_message) return;
  m_message = message;
  m_downloading = message == kDownloading;
  // Failures and the restart notice are written once the update has ended,
  // with their reason; every other text is a step.
  if (message == kUpdateFailed || message == kInstallFailed || message == kRestartNeeded || message == kTurnedOff) {
    m_progress.finish();
    return;
  }
  m_progress.step(message);
}

void UnattendedUpdate::setProgress(double progress) {
  // The download's end: the flow says so before the installation's line,
  // and no tick may have seen the last bytes.
  if (m_downloading && progress >= 1.0) {
    const ProductSnapshot product = readProduct();
    const std::int64_t total = product.totalBytes > 0 ? product.totalBytes : product.downloadedBytes;
    m_progress.download(total, total, 1.0, now());
  }
}

void UnattendedUpdate::showInstallFailedButtons() { m_installFailed = true; }

void UnattendedUpdate::diagnostic(const std::string& text) {
  CLOG(CLog::Warning, "update_manager", text);
  if (m_diagnostic.empty()) m_diagnostic = text;
}

}  // namespace Updater
}  // namespace Selvane
