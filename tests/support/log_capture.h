#pragma once
// While alive, collects what the process-wide default logger writes, so a
// test can compare the exact records the code under test logs: as records
// (level and text) or as "level|message" lines.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

namespace okt::duvovezar::rud::jdbc::test_support {

struct LogLine {
    spdlog::level::level_enum level;
    std::string text;
    bool operator==(const LogLine&) const = default;
};

// Make it while no other thread logs: the logger's sink list is not
// synchronised. The logger keeps its other sinks; its level is trace while
// the capture lives.
class LogCapture {
public:
    LogCapture()
        : m_sink(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096)),
          m_previous_level(spdlog::default_logger()->level()) {
        spdlog::set_level(spdlog::level::trace);
        spdlog::default_logger()->sinks().push_back(m_sink);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    ~LogCapture() {
        std::erase(spdlog::default_logger()->sinks(), m_sink);
        spdlog::set_level(m_previous_level);
    }

    [[nodiscard]] std::vector<LogLine> lines() const {
        std::vector<LogLine> result;
        for (const auto& message : m_sink->last_raw()) {
            result.push_back({message.level, std::string(message.payload.begin(), message.payload.end())});
        }
        return result;
    }

    // The lines whose text starts with `prefix`, in order.
    [[nodiscard]] std::vector<LogLine> starting_with(std::string_view prefix) const {
        std::vector<LogLine> result;
        for (auto& line : lines()) {
            if (line.text.starts_with(prefix)) {
                result.push_back(std::move(line));
            }
        }
        return result;
    }

    // Every record as "level|message\n", the level named as the logger prints it.
    [[nodiscard]] std::string text() const {
        std::string result;
        for (const LogLine& line : lines()) {
            const auto level = spdlog::level::to_string_view(line.level);
            result.append(level.data(), level.size()).append("|").append(line.text).append("\n");
        }
        return result;
    }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> m_sink;
    spdlog::level::level_enum m_previous_level;
};

}  // namespace okt::duvovezar::rud::jdbc::test_support
