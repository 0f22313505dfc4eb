#include "importer/set_run.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "colours/set_palette.h"
#include "console/batch.h"
#include "files/file.h"
#include "importer/importer.h"
#include "threads/monitor.h"

std::size_t CountInputColours(std::vector<ImportInput>& inputs, ImageKinds kinds,
                              const ColourOptions& options, unsigned jobs, std::uint64_t memory_budget,
                              SetColours& colours) {
  std::vector<std::size_t> todo;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (inputs[i].failure.empty()) todo.push_back(i);
  }
  std::vector<std::string> failures(todo.size());
  Monitor monitor;  // guards what follows
  std::size_t next = 0, counted = 0;
  std::uint64_t in_flight = 0;
  auto work = [&] {
    Monitor::Hold hold(monitor);
    while (next < todo.size()) {
      const std::size_t t = next++;
      const std::string& path = inputs[todo[t]].path;
      // The image's pixels, as its reader holds them at most.
      std::uint64_t weight = 0;
      hold.Unlocked([&] {
        if (FilePtr file = OpenRegularFile(path)) {
          std::optional<ImageKind> kind = OnlyKind(kinds);
          if (!kind) kind = DetectImageKind(file.get(), path.c_str());
          if (kind) weight = ImageWeight(file.get(), *kind, true).value_or(0);
        }
      });
      hold.WaitUntil([&] { return in_flight == 0 || in_flight + weight <= memory_budget; });
      in_flight += weight;
      ConversionResult result;
      hold.Unlocked([&] { result = CountImageColours(path.c_str(), kinds, options, colours); });
      in_flight -= weight;
      if (result.converted()) {
        ++counted;
      } else {
        failures[t] = result.console_text();
        if (failures[t].empty() || failures[t].back() != '\n') failures[t] += '\n';
      }
    }
  };
  const unsigned wanted = jobs != 0 ? jobs : ProcessorsAvailable();
  const std::size_t workers =
      std::min<std::size_t>(std::max(wanted, 1u), std::max<std::size_t>(todo.size(), 1));
  std::unique_ptr<JobThread[]> helpers(workers > 1 ? new (std::nothrow) JobThread[workers - 1] : nullptr);
  std::size_t started = 0;
  while (helpers && started + 1 < workers && helpers[started].Start(work)) ++started;
  work();
  for (std::size_t i = 0; i < started; ++i) helpers[i].Join();
  for (std::size_t t = 0; t < todo.size(); ++t) {
    if (!failures[t].empty()) inputs[todo[t]].failure = failures[t];
  }
  return counted;
}
