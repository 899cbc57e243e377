// URL parsing throughput: our parser over the wpt inputs and over 1,000 typical https
// addresses, and libcurl's URL API over the same addresses as the peer. Prints URLs per
// second for each and the ratio of ours to the peer.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/url/typical_urls.h"
#include "lib/web/url/url.h"

namespace {

using namespace qorva::web;

struct WptInput {
  std::string input;
  std::optional<Url> base;
};

// The wpt inputs that parse (with their bases parsed once up front), as a browser would see them.
const std::vector<WptInput>& wpt_inputs() {
  static const std::vector<WptInput> inputs = [] {
    std::vector<WptInput> out;
    std::ifstream in(QORVA_URL_TEST_DATA);
    std::stringstream text;
    text << in.rdbuf();
    const auto all = nlohmann::json::parse(text.str(), nullptr, false);
    if (!all.is_array()) return out;
    for (const auto& c : all) {
      if (!c.is_object()) continue;
      WptInput item{c["input"].get<std::string>(), std::nullopt};
      if (c["base"].is_string()) {
        auto base = parse_url(c["base"].get<std::string>());
        if (!base) continue;
        item.base = std::move(*base);
      }
      out.push_back(std::move(item));
    }
    return out;
  }();
  return inputs;
}

const std::vector<std::string>& typical() {
  static const std::vector<std::string> urls = bench::typical_https_urls();
  return urls;
}

void BM_ParseWpt(benchmark::State& state) {
  const auto& inputs = wpt_inputs();
  if (inputs.empty()) {
    state.SkipWithError("cannot read " QORVA_URL_TEST_DATA);
    return;
  }
  for (auto _ : state) {
    for (const WptInput& item : inputs) {
      auto url = parse_url(item.input, item.base ? &*item.base : nullptr);
      benchmark::DoNotOptimize(url);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * inputs.size()));
}

void BM_ParseTypicalHttps(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& text : typical()) {
      auto url = parse_url(text);
      benchmark::DoNotOptimize(url);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * typical().size()));
}

void BM_ParseAndSerializeTypicalHttps(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& text : typical()) {
      auto url = parse_url(text);
      if (url) benchmark::DoNotOptimize(url->href());
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * typical().size()));
}

// The peer: libcurl's URL API, one handle per address as we build one record per address.
void BM_CurlParseTypicalHttps(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& text : typical()) {
      CURLU* handle = curl_url();
      const CURLUcode rc = curl_url_set(handle, CURLUPART_URL, text.c_str(), 0);
      benchmark::DoNotOptimize(rc);
      curl_url_cleanup(handle);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * typical().size()));
}

BENCHMARK(BM_ParseWpt);
BENCHMARK(BM_ParseTypicalHttps);
BENCHMARK(BM_ParseAndSerializeTypicalHttps);
BENCHMARK(BM_CurlParseTypicalHttps);

// Prints as the console does and keeps each benchmark's rate for the summary: the median
// when repetitions are asked for, otherwise the single run.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& reports) override {
    ConsoleReporter::ReportRuns(reports);
    for (const Run& run : reports) {
      auto it = run.counters.find("items_per_second");
      if (it == run.counters.end()) continue;
      const std::string name = run.run_name.str();
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        rates[name] = it->second;
        medians_.insert(name);
      } else if (run.run_type == Run::RT_Iteration && !medians_.contains(name)) {
        rates[name] = it->second;
      }
    }
  }
  std::map<std::string, double> rates;

 private:
  std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("\nURLs per second (one core):\n");
  for (const auto& [name, rate] : reporter.rates) std::printf("  %-36s %12.0f\n", name.c_str(), rate);
  const auto ours = reporter.rates.find("BM_ParseTypicalHttps");
  const auto peer = reporter.rates.find("BM_CurlParseTypicalHttps");
  if (ours != reporter.rates.end() && peer != reporter.rates.end() && peer->second > 0) {
    std::printf("typical https: ours / libcurl curl_url() = %.2f\n", ours->second / peer->second);
    std::printf("typical https: goal 1,000,000 URLs/s, measured %.0f (%s)\n", ours->second,
                ours->second >= 1e6 ? "met" : "not met");
  }
  curl_global_cleanup();
  return 0;
}
