// The per-call cost of the module's exports against what they cannot beat,
// measured side by side in one run on one test gateway on 127.0.0.1:
//
//   Module/E/K        the export E (ORVA_SQLFetch, ORVA_SQLExecute) answered
//                     with reply K; each iteration first calls invokeMethod
//                     directly through a client proxy with the same request
//                     bytes (the bare round trip, answered with the same
//                     reply), then the export, and times the two apart: the
//                     benchmark's time is the export's, the counter
//                     round_trip the round trip's (us). Interleaving keeps
//                     both under the same load of the machine and the same
//                     state of the gateway. .../libxml2_only: the strict
//                     reader switched off
//   Parse/M/K         libxml2 alone parsing reply K with the module's parser
//                     options (xmlCtxtReadMemory, one context reused)
//   Read/M/K/R        for_each_arg alone on reply K into the export's record,
//                     R the strict reader first or libxml2 alone
//   Sax2/M/K, TextReader/M/K
//                     libxml2's SAX2 and text reader interfaces walking
//                     the Arg elements of reply K into the record
//                     (libxml2_interfaces.h)
//   GatewayScript/M/K what the test gateway itself does for each call
//                     before it answers: read and parse its script (part of
//                     every round trip)
//   Module/ORVA_SQLDriverConnect, Module/ORVA_SQLDisconnect
//                     a silent connect (prompt 0, the saved reference) and a
//                     disconnect, the gateway running; each iteration does
//                     both and times one
//   Tls/ORVA_SQLFetch/T
//                     ORVA_SQLFetch of one full trip from the reference
//                     gateway on SQLite, T iiop (plain) or ssliop (TLS);
//                     see tls_fetch.h
//
// The replies K: small, and 25,000 characters of information (SQLFetch) or
// 5,600 of display_column (SQLExecute) that are plain, full of entity and
// character references, or full of non-ASCII text. After the run the
// program prints the ratios module / round trip and module / (round trip
// + bare parse), against the targets 1.10 for the small reply and 1.10 for
// every reply, and the table of the ways to read one reply; it uses the
// medians when the run has repetitions.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_session.h"
#include "bench/escaping_bench.h"
#include "bench/libxml2_interfaces.h"
#include "bench/tls_fetch.h"
#include "bridge/bridge_session.h"
#include "bridge/record_fields.h"
#include "messaging/reply_document.h"
#include "messaging/reply_readers.h"
#include "tests/support/gateway_script.h"
#include "tests/support/reply_document_testing.h"
#include "tests/support/sample_replies.h"

namespace lm::bench {
namespace {

using test::FetchInformation;
using test::FetchReply;
using test::ReplyKind;
using test::ReplyName;
using test::StatementDisplayColumn;
using test::StatementReply;

constexpr ReplyKind kKinds[] = {ReplyKind::kSmall, ReplyKind::kLargePlain,
                                ReplyKind::kLargeEntities,
                                ReplyKind::kLargeNonAscii};

BenchSession* session = nullptr;  // made in main

// The readers of a document: the module's (the strict reader first, libxml2
// for what it declines) or libxml2 alone (the tests' reference document).
enum class Readers { kStrictFirst, kLibxml2Only };

std::unique_ptr<ReplyDocument> CreateDocument(Readers readers) {
  return readers == Readers::kStrictFirst ? ReplyDocument::Create()
                                          : test::CreateLibxml2OnlyDocument();
}

// Fails the benchmark when the module showed a message.
bool NoMessages(benchmark::State& state) {
  std::vector<std::string> messages = session->TakeMessages();
  if (messages.empty()) return true;
  state.SkipWithError(("the module showed: " + messages.front()).c_str());
  return false;
}

// One operation measured: the gateway call it makes and the export that
// makes it.
struct Operation {
  const char* method;  // SQLFetch or SQLExecute
  const char* export_name;
  std::string (*reply)(ReplyKind);
  // Calls the export once; 0 when it succeeded and read what it should.
  int32_t (*call)(ReplyKind kind, bool check);
};

FetchResult* fetch_result = new FetchResult;
StatementResult* statement_result = new StatementResult;

int32_t CallFetch(ReplyKind kind, bool check) {
  int32_t status = ORVA_SQLFetch(7, 1, fetch_result);
  if (check && status == 0 &&
      FetchInformation(kind) != fetch_result->information) {
    return -2;
  }
  return status;
}

int32_t CallExecute(ReplyKind kind, bool check) {
  StatementRequest request{};
  request.statement_handle = 7;
  std::strcpy(request.sql_statement,
              "SELECT ID, NAME FROM PARTS WHERE ID < 10");
  int32_t status = ORVA_SQLExecute(request, statement_result);
  if (check && status == 0 &&
      StatementDisplayColumn(kind) != statement_result->display_column) {
    return -2;
  }
  return status;
}

const Operation kOperations[] = {
    {"SQLFetch", "ORVA_SQLFetch", FetchReply, CallFetch},
    {"SQLExecute", "ORVA_SQLExecute", StatementReply, CallExecute},
};

// Makes the gateway's script hold the one rule op answers kind with. The
// gateway reads and parses its whole script on every call, so a rule left
// from another benchmark would slow down this one's round trips.
void Script(const Operation& op, ReplyKind kind) {
  for (const Operation& other : kOperations) {
    session->gateway().ReplyDefault("KOLTOdbcService", other.method);
  }
  session->gateway().ReplyWith("KOLTOdbcService", op.method, op.reply(kind));
}

// Scripts the gateway to answer op with kind and checks one call.
bool Prepare(benchmark::State& state, const Operation& op, ReplyKind kind) {
  session->Connect();
  Script(op, kind);
  int32_t status = op.call(kind, true);
  if (status != 0) {
    state.SkipWithError(status == -2 ? "the record does not hold the reply"
                                     : "the export failed");
    return false;
  }
  session->gateway().ClearCalls();
  return NoMessages(state);
}

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

// The request bytes the export sends for op, as an octet sequence.
LmByteSeq_t RequestSequence(const Operation& op, ReplyKind kind) {
  std::string bytes = session->RequestOf([&] { op.call(kind, false); });
  LmByteSeq_t request(static_cast<CORBA::ULong>(bytes.size()));
  request.length(static_cast<CORBA::ULong>(bytes.size()));
  std::memcpy(request.get_buffer(), bytes.data(), bytes.size());
  return request;
}

void Module(benchmark::State& state, const Operation& op, ReplyKind kind,
            Readers readers) {
  session->Connect();
  BridgeSession& bridge = TheBridgeSession();
  std::unique_ptr<ReplyDocument> own = CreateDocument(readers);
  std::unique_ptr<ReplyDocument> before = std::move(bridge.document);
  bridge.document = std::move(own);
  if (Prepare(state, op, kind)) {
    LmByteSeq_t request = RequestSequence(op, kind);
    LmCorbaServiceGateway_ptr proxy = session->proxy();
    double round_trip = 0;
    for (auto _ : state) {
      Clock::time_point start = Clock::now();
      {
        LmByteSeq_t_var reply =
            proxy->invokeMethod("KOLTOdbcService", op.method, request);
        benchmark::DoNotOptimize(reply->get_buffer());
      }
      Clock::time_point between = Clock::now();
      int32_t status = op.call(kind, false);
      Clock::time_point end = Clock::now();
      if (status != 0) {
        state.SkipWithError("the export failed");
        break;
      }
      round_trip += Seconds(between - start);
      state.SetIterationTime(Seconds(end - between));
    }
    if (round_trip > 0) {
      state.counters["round_trip"] = benchmark::Counter(
          round_trip * 1e6, benchmark::Counter::kAvgIterations);
    }
    NoMessages(state);
  }
  bridge.document = std::move(before);
  session->gateway().ClearCalls();
}

void Parse(benchmark::State& state, const Operation& op, ReplyKind kind) {
  std::string reply = op.reply(kind);
  xmlParserCtxtPtr context = xmlNewParserCtxt();
  for (auto _ : state) {
    xmlDocPtr doc =
        xmlCtxtReadMemory(context, reply.data(), static_cast<int>(reply.size()),
                          nullptr, "UTF-8", ReplyDocument::ParseOptions());
    if (doc == nullptr || !context->wellFormed) {
      state.SkipWithError("libxml2 does not load the reply");
      xmlFreeDoc(doc);
      break;
    }
    xmlFreeDoc(doc);
  }
  xmlFreeParserCtxt(context);
}

void Read(benchmark::State& state, const Operation& op, ReplyKind kind,
          Readers readers) {
  std::string reply = op.reply(kind);
  std::unique_ptr<ReplyDocument> document = CreateDocument(readers);
  RecordFiller filler = op.call == CallFetch
                            ? FetchResultFiller(fetch_result)
                            : StatementResultFiller(statement_result);
  for (auto _ : state) {
    if (for_each_arg(*document, reply, filler) != 0) {
      state.SkipWithError("for_each_arg failed");
      break;
    }
  }
  NoMessages(state);
}

void GatewayScript(benchmark::State& state, const Operation& op,
                   ReplyKind kind) {
  Script(op, kind);
  std::string path = session->gateway().folder() + "/script";
  for (auto _ : state) {
    test::GatewayScript script =
        test::GatewayScript::Parse(test::ReadFile(path));
    benchmark::DoNotOptimize(script.Find("KOLTOdbcService", op.method));
  }
}

// Connects and disconnects in turn, timing the one or the other.
void ConnectDisconnect(benchmark::State& state, bool time_connect) {
  session->Disconnect();
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    int32_t connected = session->ConnectOnce();
    Clock::time_point between = Clock::now();
    int32_t disconnected = session->DisconnectOnce();
    Clock::time_point end = Clock::now();
    if (connected != 0 || disconnected != 0) {
      state.SkipWithError("connect or disconnect failed");
      break;
    }
    state.SetIterationTime(
        Seconds(time_connect ? between - start : end - between));
  }
  NoMessages(state);
  session->gateway().ClearCalls();
}

std::string Name(const char* group, const char* what, ReplyKind kind,
                 const char* suffix = nullptr) {
  std::string name = std::string(group) + "/" + what + "/" + ReplyName(kind);
  if (suffix != nullptr) name += std::string("/") + suffix;
  return name;
}

void RegisterAll() {
  for (const Operation& op : kOperations) {
    for (ReplyKind kind : kKinds) {
      const Operation* o = &op;
      benchmark::RegisterBenchmark(Name("Module", op.export_name, kind).c_str(),
                                   [o, kind](benchmark::State& s) {
                                     Module(s, *o, kind, Readers::kStrictFirst);
                                   })
          ->Unit(benchmark::kMicrosecond)
          ->UseManualTime();
      benchmark::RegisterBenchmark(
          Name("Module", op.export_name, kind, "libxml2_only").c_str(),
          [o, kind](benchmark::State& s) {
            Module(s, *o, kind, Readers::kLibxml2Only);
          })
          ->Unit(benchmark::kMicrosecond)
          ->UseManualTime();
      benchmark::RegisterBenchmark(
          Name("Parse", op.method, kind).c_str(),
          [o, kind](benchmark::State& s) { Parse(s, *o, kind); })
          ->Unit(benchmark::kMicrosecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark(
          Name("Read", op.method, kind, "strict_first").c_str(),
          [o, kind](benchmark::State& s) {
            Read(s, *o, kind, Readers::kStrictFirst);
          })
          ->Unit(benchmark::kMicrosecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark(
          Name("Read", op.method, kind, "libxml2_only").c_str(),
          [o, kind](benchmark::State& s) {
            Read(s, *o, kind, Readers::kLibxml2Only);
          })
          ->Unit(benchmark::kMicrosecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark(
          Name("GatewayScript", op.method, kind).c_str(),
          [o, kind](benchmark::State& s) { GatewayScript(s, *o, kind); })
          ->Unit(benchmark::kMicrosecond)
          ->UseRealTime();
    }
  }
  benchmark::RegisterBenchmark(
      "Module/ORVA_SQLDriverConnect",
      [](benchmark::State& s) { ConnectDisconnect(s, true); })
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime();
  benchmark::RegisterBenchmark(
      "Module/ORVA_SQLDisconnect",
      [](benchmark::State& s) { ConnectDisconnect(s, false); })
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime();
}

// The console report, plus the time of every benchmark and the round trip
// of every Module benchmark kept for the ratios: the median of the
// repetitions, or the one run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter()
      : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) {
        ++errors_;
        continue;
      }
      bool kept = run.run_type == Run::RT_Aggregate
                      ? run.aggregate_name == "median"
                      : run.repetitions <= 1;
      if (!kept) continue;
      std::string name = run.run_name.function_name;
      medians_[name] =
          run.GetAdjustedRealTime() * Multiplier(run.time_unit) / 1e-6;
      auto round_trip = run.counters.find("round_trip");
      if (round_trip != run.counters.end()) {
        medians_[name + "#round_trip"] = round_trip->second.value;
      }
    }
  }

  // Prints the ratio table of the figures there are (a filter may have left
  // some out).
  void PrintRatios() const {
    std::printf(
        "\nRatios (median time per call in microseconds; module and round "
        "trip interleaved)\n"
        "%-16s %-14s %8s %8s %8s %8s %8s %9s %6s %13s %6s\n",
        "export", "reply", "module", "round", "bare", "strict", "module -",
        "module /", "target", "module / (rt", "target");
    std::printf("%-16s %-14s %8s %8s %8s %8s %8s %9s %6s %13s %6s\n", "", "",
                "", "trip", "parse", "read", "rt", "rt", "", "+ parse)", "");
    for (const Operation& op : kOperations) {
      for (ReplyKind kind : kKinds) {
        std::string module_name = Name("Module", op.export_name, kind);
        double module = Get(module_name);
        double round_trip = Get(module_name + "#round_trip");
        double parse = Get(Name("Parse", op.method, kind));
        double read = Get(Name("Read", op.method, kind, "strict_first"));
        if (module <= 0 || round_trip <= 0 || parse <= 0) continue;
        double to_round_trip = module / round_trip;
        double to_both = module / (round_trip + parse);
        bool small = kind == ReplyKind::kSmall;
        std::printf(
            "%-16s %-14s %8.1f %8.1f %8.1f %8.1f %8.1f %9.3f %6s %13.3f %6s\n",
            op.export_name, ReplyName(kind), module, round_trip, parse, read,
            module - round_trip, to_round_trip,
            small ? (to_round_trip <= 1.10 ? "met" : "MISSED") : "-", to_both,
            to_both <= 1.10 ? "met" : "MISSED");
      }
    }
    double plain = Get("Tls/ORVA_SQLFetch/iiop");
    double tls = Get("Tls/ORVA_SQLFetch/ssliop");
    if (plain > 0 && tls > 0) {
      std::printf(
          "\nORVA_SQLFetch of a full trip from the reference gateway: "
          "%.1f us over plain IIOP, %.1f us over TLS (%.3f times, "
          "%.1f us more per fetch)\n",
          plain, tls, tls / plain, tls - plain);
    }
    double connect = Get("Module/ORVA_SQLDriverConnect");
    double disconnect = Get("Module/ORVA_SQLDisconnect");
    if (connect > 0 && disconnect > 0) {
      std::printf(
          "\nORVA_SQLDriverConnect (silent): %.2f ms, "
          "ORVA_SQLDisconnect: %.2f ms\n",
          connect / 1000.0, disconnect / 1000.0);
    }
  }

  int errors() const { return errors_; }
  // A benchmark's median time in microseconds; -1 when it did not run.
  double Median(const std::string& name) const { return Get(name); }

 private:
  static double Multiplier(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kNanosecond:
        return 1e-9;
      case benchmark::kMicrosecond:
        return 1e-6;
      case benchmark::kMillisecond:
        return 1e-3;
      case benchmark::kSecond:
        return 1;
    }
    return 1;
  }
  double Get(const std::string& name) const {
    auto found = medians_.find(name);
    return found == medians_.end() ? -1 : found->second;
  }

  std::map<std::string, double> medians_;
  int errors_ = 0;
};

}  // namespace
}  // namespace lm::bench

// Exits 1 when a benchmark failed (an export failed, read the wrong value or
// showed a message), 0 otherwise; a missed target is printed, not an error.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  lm::bench::BenchSession session;
  lm::bench::session = &session;
  lm::bench::RegisterAll();
  lm::bench::RegisterTlsFetch(&session);
  lm::bench::RegisterLibxml2InterfaceBenchmarks();
  lm::bench::RegisterEscapingBenchmarks();
  lm::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  lm::bench::PrintReadComparison(
      [&reporter](const std::string& name) { return reporter.Median(name); });
  benchmark::Shutdown();
  return reporter.errors() == 0 ? 0 : 1;
}
