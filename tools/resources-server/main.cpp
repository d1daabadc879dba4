// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// resources-server: a local resources server for the updater, and the tool
// that publishes releases into its catalogue folder.
#include <Poco/Exception.h>
#include <Poco/Net/SSLManager.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Catalogue.h"
#include "ReleaseSigner.h"
#include "ResourcesServer.h"
#include "resources/ReleaseChoice.h"

using Selvane::Tools::Catalogue;
using Selvane::Tools::ReleaseSigner;
using Selvane::Tools::ResourcesServer;

namespace {

// Gives the program its command line. main picks a command by the first argument, parse sorts the
// remaining words into valued options, flags and positional words, and the command turns them into
// calls on ResourcesServer, Catalogue or ReleaseSigner. publish passes on to control when no FILE
// is given but a release control option is. Wrong arguments throw UsageError from wherever they
// are noticed, which main answers with this text and exit status 2; other exceptions end in status
// 1.
const char* const usage =
    "usage:\n"
    "  resources-server serve --root DIR [--bind ADDRESS] [--port N] [--cert PEM --key PEM] [--quiet]\n"
    "      Serves the catalogue in DIR (default 127.0.0.1, port 0 = a free one). Prints\n"
    "      \"listening on URL\" when ready; stops on Ctrl-C or SIGTERM.\n"
    "  resources-server publish --root DIR --sku SKU --version V --base-url URL FILE\n"
    "      [--type soft] [--platform windows] [--component KIND=FILE ...] [--notes FILE.html]\n"
    "      [--name NAME] [--product-id ID] [--product-page URL]\n"
    "      Copies FILE (and the components) into DIR and writes the product's entry,\n"
    "      replacing the previous release. URL is the server's address as clients see it.\n"
    "      Also writes DIR/api/resources/TYPE/SKU/PLATFORM/latest, the answer serve gives\n"
    "      for that SKU, so any static web server or CDN serving DIR can stand in for serve.\n"
    "      [--signing-key PEM]  signs the release (and each component) with that key\n"
    "      [--rollout PERCENT]  stages it: only that share of the users (0.01 to 100) get it,\n"
    "                           the others keep being offered the release it replaces\n"
    "      [--expires-in DAYS]  updaters with release keys refuse it DAYS days from now\n"
    "      [--rollback]         offered also to users who have a newer version\n"
    "  resources-server publish --root DIR --sku SKU [--type soft] [--platform windows]\n"
    "      --rollout PERCENT | --halt | --refresh --expires-in DAYS --signing-key PEM\n"
    "      Changes the published release without copying files: widens its rollout (100\n"
    "      completes it), halts it (users not yet updated get the release it replaces), or\n"
    "      signs it again with a new expiry (run it from a scheduled job).\n";

// A type of its own lets main tell a wrong command line from a failed operation. It derives from
// std::runtime_error, so its handler has to stand before the one for std::exception.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// --name value pairs; repeatable options collect in order; bare words are
// positional.
struct Arguments {
  std::map<std::string, std::vector<std::string>> options;
  std::vector<std::string> positional;
  std::vector<std::string> flags;

  // The fallback applies only when the option is absent: an explicit empty value comes back as
  // empty. front() is valid because parse creates an entry only together with its first value.
  std::string one(const std::string& name, const std::string& fallback = "") const {
    const auto it = options.find(name);
    if (it == options.end()) return fallback;
    if (it->second.size() > 1) throw UsageError("--" + name + " given more than once");
    return it->second.front();
  }
  // An option given with an empty value counts as missing, so callers can rely on a non-empty
  // result.
  std::string required(const std::string& name) const {
    const std::string value = one(name);
    if (value.empty()) throw UsageError("--" + name + " is required");
    return value;
  }
  bool flag(const std::string& name) const {
    for (const auto& f : flags)
      if (f == name) return true;
    return false;
  }
};

// valued lists the names that take the next word, bare those that stand alone. "publish --sku a
// --rollback f.exe" gives options sku = [a], flags [rollback] and positional [f.exe].
Arguments parse(int argc, char** argv, const std::vector<std::string>& valued, const std::vector<std::string>& bare) {
  Arguments args;
  // Starts at 2 because argv[0] is the program and argv[1] the command that main has already read.
  for (int i = 2; i < argc; ++i) {
    const std::string word = argv[i];
    // A lone "--" is an ordinary positional word here, not an end-of-options mark, and so is a
    // word with a single dash such as "-x".
    if (word.rfind("--", 0) != 0 || word == "--") {
      args.positional.push_back(word);
      continue;
    }
    const std::string name = word.substr(2);
    bool known = false;
    for (const auto& v : valued) {
      if (v == name) {
        if (i + 1 >= argc) throw UsageError(word + " needs a value");
        // The next word is taken as it is, even when it starts with dashes: "--root --quiet" sets
        // root to "--quiet". The increment keeps the loop from reading that word again.
        args.options[name].push_back(argv[++i]);
        known = true;
      }
    }
    for (const auto& b : bare) {
      if (b == name) {
        args.flags.push_back(name);
        known = true;
      }
    }
    // Names are compared whole, so "--port=80" is refused as unknown; the value has to be a
    // separate word.
    if (!known) throw UsageError("unknown option " + word);
  }
  return args;
}

int serve(int argc, char** argv) {
  const Arguments args = parse(argc, argv, {"root", "bind", "port", "cert", "key"}, {"quiet"});
  if (!args.positional.empty()) throw UsageError("unexpected argument " + args.positional.front());
  ResourcesServer::Options options;
  options.root = args.required("root");
  options.bind = args.one("bind", "127.0.0.1");
  const std::string port = args.one("port", "0");
  char* end = nullptr;
  const unsigned long number = std::strtoul(port.c_str(), &end, 10);
  // end must reach the terminator, which refuses "80x". A number too large for strtoul comes back
  // as ULONG_MAX and fails the range test, so the narrowing below loses nothing.
  if (port.empty() || *end != '\0' || number > 65535) throw UsageError("--port must be 0 to 65535");
  options.port = static_cast<std::uint16_t>(number);
  options.certFile = args.one("cert");
  options.keyFile = args.one("key");
  options.accessLog = !args.flag("quiet");

  // Stop signals are taken by sigwait below; every thread the server starts
  // inherits the blocked mask, so none of them is interrupted by one.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // A client that goes away mid-file must not end the server.
  std::signal(SIGPIPE, SIG_IGN);

  int signal = 0;
  {
    ResourcesServer server(options);
    // The constructor has returned, so the port is already open and the URL holds the real number
    // even for port 0. The flush matters when stdout is a pipe: the line would otherwise sit in
    // the buffer while a script waits for it.
    std::printf("listening on %s\n", server.url().c_str());
    std::fflush(stdout);
    // The main thread sleeps here until a signal arrives; leaving the block then destroys the
    // server, which ends open connections before serve returns.
    sigwait(&stopSignals, &signal);
    std::fprintf(stderr, "resources-server: stopping (signal %d)\n", signal);
  }
  return 0;
}

// No file name means no signer, and publish then passes a null pointer on. A caller that
// dereferences the result has to make sure the name is not empty.
std::unique_ptr<ReleaseSigner> loadSigner(const std::string& pemFile) {
  if (pemFile.empty()) return nullptr;
  return std::make_unique<ReleaseSigner>(pemFile);
}

int keygen(int argc, char** argv) {
  const Arguments args = parse(argc, argv, {"out"}, {});
  if (!args.positional.empty()) throw UsageError("unexpected argument " + args.positional.front());
  const std::string publicLine = ReleaseSigner::generate(args.required("out"));
  // Alone on its line, so that it can be appended to the keys file as it is.
  std::printf("%s\n", publicLine.c_str());
  return 0;
}

// A whole number of days (1 to the catalogue's limit).
int daysOption(const std::string& text) {
  char* end = nullptr;
  // "1.5" stops at the dot and is refused, and a number too large for long becomes LONG_MAX, which
  // the upper limit catches.
  const long days = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || days < 1 || days > Catalogue::kMaxExpiryDays)
    throw UsageError("--expires-in takes a whole number of days from 1 to " +
                     std::to_string(Catalogue::kMaxExpiryDays));
  return static_cast<int>(days);
}

// A rollout percent in hundredths (0.01 to 100, at most two decimals).
int percentOption(const std::string& text) {
  const auto hundredths = Selvane::UpdateManager::ReleaseChoice::percentHundredths(text);
  // An empty result means the text was not a valid percent. Zero is refused separately, because
  // stopping a rollout is what --halt is for. "12.5" gives 1250.
  if (!hundredths || *hundredths == 0)
    throw UsageError("--rollout takes a percent from 0.01 to 100 with at most two decimals, not \"" + text + "\"");
  return *hundredths;
}

// publish without FILE: the release control of what is published.
int control(const Arguments& args) {
  const Catalogue catalogue(args.required("root"));
  const std::string type = args.one("type", "soft");
  const std::string sku = args.required("sku");
  const std::string platform = args.one("platform", "windows");
  const bool halt = args.flag("halt");
  const bool refresh = args.flag("refresh");
  const std::string rollout = args.one("rollout");
  // Adding the three conditions counts how many were given. "--halt --rollout 50" makes 2 and is
  // refused, as is 0.
  if (static_cast<int>(halt) + static_cast<int>(refresh) + static_cast<int>(!rollout.empty()) != 1)
    throw UsageError("publish without FILE takes one of --rollout PERCENT, --halt, --refresh");
  std::string entry;
  if (refresh) {
    // required refuses an empty name, so loadSigner cannot return null here and *signer below is
    // valid.
    const std::unique_ptr<ReleaseSigner> signer = loadSigner(args.required("signing-key"));
    entry = catalogue.refresh(type, sku, platform, daysOption(args.required("expires-in")), *signer);
    std::printf("refreshed %s: %s\n", sku.c_str(), entry.c_str());
  } else {
    // A halt is a rollout of zero, set directly because percentOption would refuse it.
    const int hundredths = halt ? 0 : percentOption(rollout);
    entry = catalogue.setRollout(type, sku, platform, hundredths);
    std::printf("%s %s at %s%%: %s\n", halt ? "halted" : "rolled out", sku.c_str(),
                Catalogue::percentText(hundredths).c_str(), entry.c_str());
  }
  return 0;
}

int publish(int argc, char** argv) {
  const Arguments args = parse(
      argc, argv,
      {"root", "type", "sku", "version", "base-url", "component", "notes", "platform", "name", "product-id",
       "product-page", "signing-key", "rollout", "expires-in"},
      {"halt", "refresh", "rollback"});
  // --rollout has two meanings: without FILE it changes the published release, with FILE it stages
  // the new one. With neither FILE nor a control option, the count check further down reports the
  // missing installer.
  if (args.positional.empty() && (args.flag("halt") || args.flag("refresh") || !args.one("rollout").empty()))
    return control(args);
  if (args.flag("halt") || args.flag("refresh"))
    throw UsageError("--halt and --refresh change what is published: give no FILE");
  if (args.positional.size() != 1) throw UsageError("publish needs exactly one installer FILE");
  Catalogue::Publication p;
  p.type = args.one("type", "soft");
  p.sku = args.required("sku");
  p.version = args.required("version");
  p.baseUrl = args.required("base-url");
  p.platform = args.one("platform", "windows");
  p.installer = args.positional.front();
  p.notesFile = args.one("notes");
  p.name = args.one("name");
  p.productId = args.one("product-id");
  p.productPage = args.one("product-page");
  // Without the option the field keeps the default that Publication gives it; the same holds for
  // the expiry on the next line.
  if (!args.one("rollout").empty()) p.rolloutHundredths = percentOption(args.one("rollout"));
  if (!args.one("expires-in").empty()) p.expiresInDays = daysOption(args.one("expires-in"));
  p.rollback = args.flag("rollback");
  // Read from the map directly, since one() refuses an option that is repeated and --component may
  // be.
  const auto it = args.options.find("component");
  if (it != args.options.end()) {
    for (const auto& text : it->second) {
      // Splits at the first '=', so "helper=a=b.exe" gives the kind "helper" and the file
      // "a=b.exe". An empty kind or file is refused.
      const auto eq = text.find('=');
      if (eq == std::string::npos || eq == 0 || eq + 1 == text.size())
        throw UsageError("--component takes KIND=FILE, not " + text);
      p.components.emplace_back(text.substr(0, eq), text.substr(eq + 1));
    }
  }
  // Loaded before anything is copied: a bad key publishes nothing.
  const std::unique_ptr<ReleaseSigner> signer = loadSigner(args.one("signing-key"));
  // p only borrows the signer, so the unique_ptr above must stay alive until publish has returned.
  p.signer = signer.get();
  const std::string entry = Catalogue(args.required("root")).publish(p);
  std::printf("published %s %s: %s\n", p.sku.c_str(), p.version.c_str(), entry.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  try {
    if (command == "serve") return serve(argc, argv);
    if (command == "publish") return publish(argc, argv);
    if (command == "keygen") return keygen(argc, argv);
    if (command == "--help" || command == "-h" || command == "help") {
      std::fputs(usage, stdout);
      return 0;
    }
    throw UsageError(command.empty() ? "no command" : "unknown command " + command);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "resources-server: %s\n%s", e.what(), usage);
    return 2;
  } catch (const Poco::Exception& e) {
    // displayText adds the message to the exception's name, while what() on a POCO exception gives
    // just the name. That is why this handler comes before the std::exception one, which would
    // match too.
    std::fprintf(stderr, "resources-server: %s\n", e.displayText().c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "resources-server: %s\n", e.what());
    return 1;
  }
}
