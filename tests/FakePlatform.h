#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/Clock.h"
#include "core/Platform.h"

// A scripted desktop: records every message and request, answers the open
// dialog from a queue (nothing queued = cancelled).
class FakePlatform : public Platform {
public:
    std::vector<std::string> messages;
    std::vector<std::string> informatives;  // beneath each message; "" for none
    std::function<void()> onMessage;        // as each box opens
    std::vector<std::string> exceptions;
    std::deque<std::optional<std::string>> dialogAnswers;
    int dialogRuns = 0;
    int terminateRequests = 0;
    std::vector<std::string> existing;  // paths FileExists reports; others do not exist
    bool inFront = true;
    int attentionRequests = 0;

    void ShowMessage(const std::string& text) override { ShowNotice({text, {}}); }
    void ShowNotice(const Notice& notice) override {
        if (onMessage) onMessage();
        messages.push_back(notice.text);
        informatives.push_back(notice.informative);
    }
    void ShowException(const std::string& text) override { exceptions.push_back(text); }
    std::optional<std::string> ExecuteOpenDialog() override {
        ++dialogRuns;
        if (dialogAnswers.empty()) return std::nullopt;
        auto answer = dialogAnswers.front();
        dialogAnswers.pop_front();
        return answer;
    }
    void Terminate() override { ++terminateRequests; }
    bool WindowInFront() override { return inFront; }
    void AskForAttention() override { ++attentionRequests; }
    bool FileExists(const std::string& path) override {
        for (const auto& p : existing)
            if (p == path) return true;
        return false;
    }
};

// A monotonic clock that moves only when the test says so.
class FakeClock : public Clock {
public:
    double seconds = 1000.0;
    double Seconds() override { return seconds; }
};
