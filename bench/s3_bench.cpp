// S3 throughput against a real radosgw on 127.0.0.1, beside rclone's S3
// back end on the same server in the same run: one 1 GiB object up and down,
// and 2,000 small objects up and down, one after another on one transport
// and through the transfer queue as a user starts it (max_parallel 4: one
// folder job, and one job per selected file). Files on tmpfs like the other
// benchmarks. Prints the times and, in both tables, the ratio rclone time /
// our time (above 1: ours faster), also with rclone's start and first
// request (timed alone) taken off, as our connection is made before the
// clock starts; the load average; our peak resident size while moving
// 64 MiB and the big file.
// Every copy timed, ours and rclone's, is compared with its source (SHA-256;
// an upload is fetched back with rclone after the clock stops); one that
// differs fails the benchmark. It never fails on a time.
//
//   s3_bench [big MiB, default 1024; 0 leaves the big object and memory out]
//            [small count, default 2000]

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/peer_forms.h"
#include "base/error.h"
#include "copy_check.h"
#include "queue_driver.h"
#include "s3/connect_s3.h"
#include "support/s3_server.h"
#include "support/sshd.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace wendrel;

namespace {

double seconds(const std::function<void()>& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

template <class R>
void check_result(const R& r, const std::string& what) {
  if (!r.ok()) throw std::runtime_error(what + ": " + format_core_error(r.error()));
}

void make_file(const fs::path& p, std::uint64_t bytes, unsigned seed) {
  std::ofstream out(p, std::ios::binary);
  std::mt19937_64 rng(seed);
  std::vector<std::uint64_t> block(1 << 16);
  for (std::uint64_t done = 0; done < bytes;) {
    for (auto& v : block) v = rng();
    std::uint64_t n = std::min<std::uint64_t>(bytes - done, block.size() * 8);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    done += n;
  }
}

// The process's peak resident size in KiB since the last reset_peak_rss()
// (Linux: VmHWM, reset by writing 5 to clear_refs).
long peak_rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

int rclone(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"rclone", "--config", "/dev/null", "-q"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  int rc = test::run_command(argv, &out);
  if (rc != 0) std::fprintf(stderr, "rclone failed: %s\n", out.c_str());
  return rc;
}

constexpr int kStallGets = 200;

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t big_mib = argc > 1 ? std::stoull(argv[1]) : 1024;
  const int small_count = argc > 2 ? std::stoi(argv[2]) : 2000;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  ::setenv("TMPDIR", "/dev/shm", 1);  // local files on tmpfs, as the other benchmarks keep them
  try {
    test::S3ServerOptions opts;
    // Deleted objects and aborted parts stay in the store until its garbage
    // collection runs.
    opts.store_bytes = (big_mib << 20) * 5 + (512ull << 20);
    test::S3Server server(opts);
    server.make_bucket("bench");
    test::TempDir dir("wendrel-s3-bench");
    // rclone's S3 back end, configured through its environment (no config file).
    unsetenv("AWS_CA_BUNDLE");  // rclone refuses a CA bundle on a plain-HTTP endpoint
    setenv("RCLONE_CONFIG_WEN_TYPE", "s3", 1);
    setenv("RCLONE_CONFIG_WEN_PROVIDER", "Ceph", 1);
    setenv("RCLONE_CONFIG_WEN_ACCESS_KEY_ID", server.access_key().c_str(), 1);
    setenv("RCLONE_CONFIG_WEN_SECRET_ACCESS_KEY", server.secret_key().c_str(), 1);
    setenv("RCLONE_CONFIG_WEN_ENDPOINT", server.endpoint().c_str(), 1);
    setenv("RCLONE_CONFIG_WEN_REGION", "us-east-1", 1);
    setenv("RCLONE_CONFIG_WEN_FORCE_PATH_STYLE", "true", 1);

    auto t = connect_s3(app::test_harness::s3_config(server, "bench"));
    check_result(t, "connect");
    Transport& s3 = **t;

    const fs::path big = dir / "big.bin";
    std::printf("making a %llu MiB file and %d small files in %s...\n", static_cast<unsigned long long>(big_mib),
                small_count, dir.str().c_str());
    make_file(big, big_mib << 20, 42);
    const std::string big_digest = bench::file_digest(big);
    fs::create_directories(dir / "small");
    for (int i = 0; i < small_count; ++i)
      make_file(dir / "small" / ("s" + std::to_string(i)), 4096, static_cast<unsigned>(i));

    // What an upload left in the bucket, fetched back with rclone once the
    // clock has stopped and compared with the source.
    const auto check_uploaded_file = [&](const std::string& key, const std::string& what) {
      const fs::path back = dir / "verify.bin";
      check(rclone({"copyto", "wen:bench/" + key, back.string()}) == 0, "rclone fetch of " + key);
      bench::expect_digest(back, big_digest, what);
      fs::remove(back);
    };
    const auto check_uploaded_tree = [&](const std::string& prefix, const std::string& what) {
      const fs::path back = dir / "verify";
      fs::remove_all(back);
      check(rclone({"copy", "wen:bench/" + prefix, back.string()}) == 0, "rclone fetch of " + prefix);
      bench::expect_same_tree(dir / "small", back, what);
      fs::remove_all(back);
    };

    // A fresh cluster is still settling its placement groups; warm it up
    // until a 32 MiB round trip stops getting faster, so neither side pays for it.
    make_file(dir / "warm.bin", 32u << 20, 7);
    double last = 1e9;
    for (int i = 0; i < 8; ++i) {
      double s = seconds([&] {
        check_result(s3.upload_no_progress((dir / "warm.bin").string(), "/warm.bin"), "warm-up upload");
        check_result(s3.download_no_progress("/warm.bin", (dir / "warm.out").string()), "warm-up download");
      });
      std::printf("warm-up round trip %d: %.2f s\n", i + 1, s);
      if (s > last * 0.9) break;
      last = s;
    }
    bench::expect_same_file(dir / "warm.bin", dir / "warm.out", "the warm-up download");
    check_result(s3.remove_file("/warm.bin"), "delete");
    fs::remove(dir / "warm.out");

    // rclone's start and one request (a listing of an empty prefix): in
    // every rclone row once.
    double rclone_start = 1e9;
    for (int i = 0; i < 3; ++i)
      rclone_start = std::min(rclone_start, seconds([&] {
                                check(rclone({"lsf", "wen:bench/nothing/"}) == 0, "rclone lsf");
                              }));

    struct Row {
      std::string what;
      double ours, theirs, theirs_serial;
      std::string note;
    };
    std::vector<Row> rows;

    // One big object.
    if (big_mib > 0) {
      Row up{"upload " + std::to_string(big_mib) + " MiB", 0, 0, 0, ""},
          down{"download " + std::to_string(big_mib) + " MiB", 0, 0, 0, ""};
      up.ours = seconds([&] { check_result(s3.upload_no_progress(big.string(), "/ours/big.bin"), "upload"); });
      check_uploaded_file("ours/big.bin", "our upload of the big object");
      down.ours = seconds(
          [&] { check_result(s3.download_no_progress("/ours/big.bin", (dir / "ours.bin").string()), "download"); });
      bench::expect_digest(dir / "ours.bin", big_digest, "our download of the big object");
      fs::remove(dir / "ours.bin");
      check_result(s3.remove_file("/ours/big.bin"), "delete");
      up.theirs = seconds([&] {
        check(rclone({"copyto", big.string(), "wen:bench/theirs/big.bin"}) == 0, "rclone upload");
      });
      check_uploaded_file("theirs/big.bin", "rclone's upload of the big object");
      down.theirs = seconds([&] {
        check(rclone({"copyto", "wen:bench/theirs/big.bin", (dir / "theirs.bin").string()}) == 0, "rclone download");
      });
      bench::expect_digest(dir / "theirs.bin", big_digest, "rclone's download of the big object");
      fs::remove(dir / "theirs.bin");
      check(rclone({"deletefile", "wen:bench/theirs/big.bin"}) == 0, "rclone delete");
      // rclone with one stream, as our transfers run.
      up.theirs_serial = seconds([&] {
        check(rclone({"copyto", "--s3-upload-concurrency", "1", big.string(), "wen:bench/theirs1/big.bin"}) == 0,
              "rclone upload");
      });
      check_uploaded_file("theirs1/big.bin", "rclone's one-stream upload of the big object");
      down.theirs_serial = seconds([&] {
        check(rclone({"copyto", "--multi-thread-streams", "0", "wen:bench/theirs1/big.bin",
                      (dir / "t1.bin").string()}) == 0,
              "rclone download");
      });
      bench::expect_digest(dir / "t1.bin", big_digest, "rclone's one-stream download of the big object");
      fs::remove(dir / "t1.bin");
      check(rclone({"deletefile", "wen:bench/theirs1/big.bin"}) == 0, "rclone delete");
      rows.push_back(up);
      rows.push_back(down);
    }

    // Many small objects, one after another as a folder transfer does them.
    const std::string stall_note = "radosgw stall: see below";
    Row sup{std::to_string(small_count) + " x 4 KiB upload", 0, 0, 0, ""},
        sdown{std::to_string(small_count) + " x 4 KiB download", 0, 0, 0, stall_note};
    sup.ours = seconds([&] {
      for (int i = 0; i < small_count; ++i) {
        const std::string name = "s" + std::to_string(i);
        check_result(s3.upload_no_progress((dir / "small" / name).string(), "/ours/small/" + name), "small upload");
      }
    });
    check_uploaded_tree("ours/small", "our small uploads");
    fs::create_directories(dir / "ours-small");
    sdown.ours = seconds([&] {
      auto entries = s3.list("/ours/small");
      check_result(entries, "list");
      check(static_cast<int>(entries->size()) == small_count, "listing count");
      for (const auto& e : *entries)
        check_result(s3.download_no_progress("/ours/small/" + e.name, (dir / "ours-small" / e.name).string()),
                     "small download");
    });
    bench::expect_same_tree(dir / "small", dir / "ours-small", "our small downloads");
    sup.theirs = seconds([&] {
      check(rclone({"copy", (dir / "small").string(), "wen:bench/theirs/small"}) == 0, "rclone small upload");
    });
    check_uploaded_tree("theirs/small", "rclone's small uploads");
    sdown.theirs = seconds([&] {
      check(rclone({"copy", "wen:bench/theirs/small", (dir / "theirs-small").string()}) == 0, "rclone small download");
    });
    bench::expect_same_tree(dir / "small", dir / "theirs-small", "rclone's small downloads");
    sup.theirs_serial = seconds([&] {
      check(rclone({"copy", "--transfers", "1", "--checkers", "1", (dir / "small").string(),
                    "wen:bench/theirs1/small"}) == 0,
            "rclone small upload");
    });
    check_uploaded_tree("theirs1/small", "rclone's one-at-a-time small uploads");
    sdown.theirs_serial = seconds([&] {
      check(rclone({"copy", "--transfers", "1", "--checkers", "1", "wen:bench/theirs1/small",
                    (dir / "theirs1-small").string()}) == 0,
            "rclone small download");
    });
    bench::expect_same_tree(dir / "small", dir / "theirs1-small", "rclone's one-at-a-time small downloads");
    rows.push_back(sup);
    rows.push_back(sdown);

    // The same small objects through the transfer queue, as a user starts
    // it: the folder as one job, and every file selected (one job each).
    std::vector<Row> queue_rows;
    {
      bench::Queue q;
      q.call("set_max_parallel", {{"n", 4}});
      q.session = q.call("connect_session", {{"form", app::test_harness::s3_form(server, "bench")}})
                      .at("session_id")
                      .get<std::uint32_t>();
      std::vector<std::pair<std::string, std::string>> up_jobs, down_jobs;
      fs::create_directories(dir / "q-files");
      for (int i = 0; i < small_count; ++i) {
        const std::string name = "s" + std::to_string(i);
        up_jobs.push_back({(dir / "small" / name).string(), "/q/files/" + name});
        down_jobs.push_back({(dir / "q-files" / name).string(), "/q/files/" + name});
      }
      Row folder_up{"queue, one folder job up", 0, sup.theirs, sup.theirs_serial, ""},
          folder_down{"queue, one folder job down", 0, sdown.theirs, sdown.theirs_serial, stall_note},
          files_up{"queue, file jobs up", 0, sup.theirs, sup.theirs_serial, ""},
          files_down{"queue, file jobs down", 0, sdown.theirs, sdown.theirs_serial, stall_note};
      folder_up.ours = q.run({{(dir / "small").string(), "/q/one"}}, true, true);
      check_uploaded_tree("q/one", "the queue's folder upload");
      folder_down.ours = q.run({{(dir / "q-one").string(), "/q/one"}}, false, true);
      bench::expect_same_tree(dir / "small", dir / "q-one", "the queue's folder download");
      files_up.ours = q.run(up_jobs, true, false);
      check_uploaded_tree("q/files", "the queue's file uploads");
      files_down.ours = q.run(down_jobs, false, false);
      bench::expect_same_tree(dir / "small", dir / "q-files", "the queue's file downloads");
      queue_rows = {folder_up, folder_down, files_up, files_down};
      q.call("disconnect", {{"sessionId", q.session}});
    }

    // Memory: the peak resident size while one transfer runs, for 64 MiB and
    // for the big file; bounded by the parts in flight, not the file's size.
    if (big_mib > 0) {
      make_file(dir / "m64.bin", 64u << 20, 9);
      for (const auto& [name, path] : {std::pair{"64 MiB", dir / "m64.bin"}, std::pair{"big", big}}) {
        reset_peak_rss();
        const long base = peak_rss_kib();
        check_result(s3.upload_no_progress(path.string(), "/rss.bin"), "rss upload");
        const long up_peak = peak_rss_kib();
        reset_peak_rss();
        check_result(s3.download_no_progress("/rss.bin", (dir / "rss.out").string()), "rss download");
        const long down_peak = peak_rss_kib();
        bench::expect_same_file(path, dir / "rss.out", std::string("the round trip of ") + name);
        std::printf("peak RSS %-7s (%6.0f MiB): before %6.1f MiB, upload %6.1f MiB, download %6.1f MiB\n", name,
                    static_cast<double>(fs::file_size(path)) / (1 << 20), static_cast<double>(base) / 1024.0,
                    static_cast<double>(up_peak) / 1024.0, static_cast<double>(down_peak) / 1024.0);
        fs::remove(dir / "rss.out");
        check_result(s3.remove_file("/rss.bin"), "delete");
      }
      fs::remove(dir / "m64.bin");
    }

    // The server's stall on a reused connection, shown with curl: the same
    // GETs on one connection and each on a connection of its own.
    // The object is readable by anyone, so curl needs no signature.
    check(rclone({"copyto", "--s3-acl", "public-read", (dir / "small" / "s0").string(), "wen:bench/stall-probe"}) == 0,
          "stall probe upload");
    const std::string url = server.endpoint() + "/bench/stall-probe";
    const std::vector<std::string> curl = {"curl", "-sSf"};
    std::vector<std::string> reused = curl;
    for (int i = 0; i < kStallGets; ++i) reused.insert(reused.end(), {url, "-o", "/dev/null"});
    std::string curl_out;
    const double stall_reused =
        seconds([&] { check(test::run_command(reused, &curl_out) == 0, "curl on one connection: " + curl_out); });
    std::vector<std::string> one = curl;
    one.insert(one.end(), {url, "-o", "/dev/null"});
    const double stall_fresh = seconds([&] {
      for (int i = 0; i < kStallGets; ++i) check(test::run_command(one, &curl_out) == 0, "curl: " + curl_out);
    });
    check_result(s3.remove_file("/stall-probe"), "delete");

    // rclone time / our time, as run and with rclone's start taken off.
    const auto ratio = [](double theirs, double ours) { return theirs / ours; };
    const auto less_start = [&](double theirs, double ours) { return std::max(1e-6, theirs - rclone_start) / ours; };
    std::printf(
        "\nratio = rclone time / our time (above 1: ours faster); \"less start\": rclone's start and first "
        "request (%.3f s, timed alone) taken off.\n\"rclone 1\": one stream, one transfer at a time.\n",
        rclone_start);
    std::printf("\n%-30s %9s %11s %7s %10s %13s %7s %10s\n", "", "ours (s)", "rclone (s)", "ratio", "less start",
                "rclone 1 (s)", "ratio", "less start");
    for (const auto& r : rows)
      std::printf("%-30s %9.2f %11.2f %7.2f %10.2f %13.2f %7.2f %10.2f  %s\n", r.what.c_str(), r.ours, r.theirs,
                  ratio(r.theirs, r.ours), less_start(r.theirs, r.ours), r.theirs_serial,
                  ratio(r.theirs_serial, r.ours), less_start(r.theirs_serial, r.ours), r.note.c_str());
    std::printf("\nthe queue (max_parallel 4) against rclone's defaults; ratio = rclone time / our time\n");
    std::printf("%-30s %9s %11s %7s %10s\n", "", "ours (s)", "rclone (s)", "ratio", "less start");
    for (const auto& r : queue_rows)
      std::printf("%-30s %9.2f %11.2f %7.2f %10.2f  %s\n", r.what.c_str(), r.ours, r.theirs, ratio(r.theirs, r.ours),
                  less_start(r.theirs, r.ours), r.note.c_str());
    std::printf(
        "\nradosgw stall: on a reused connection this radosgw sends an answer's head and body apart with Nagle on, so\n"
        "each small GET waits for the client's delayed ACK (~40 ms): %d GETs of one 4 KiB object on one curl\n"
        "connection took %.2f s, %d curls of one GET each %.2f s. Our client acknowledges at once (TCP_QUICKACK),\n"
        "rclone does not: the small-download ratios measure that server stall more than either client.\n",
        kStallGets, stall_reused, kStallGets, stall_fresh);
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3) std::printf("\nload average: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    std::printf("every copy compared with its source: all identical\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "s3_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
