#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "inventory/Platform.h"

// A scripted desktop: records every message and request, answers the open
// dialog from a queue (nothing queued = cancelled).
class FakePlatform : public Platform {
public:
    std::vector<std::string> messages;
    std::vector<std::string> exceptions;
    std::deque<std::optional<std::string>> dialogAnswers;
    int dialogRuns = 0;
    int terminateRequests = 0;
    std::vector<std::string> existing;  // paths FileExists reports; others do not exist
    double now = 0.0;

    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    void ShowException(const std::string& text) override { exceptions.push_back(text); }
    std::optional<std::string> ExecuteOpenDialog() override {
        ++dialogRuns;
        if (dialogAnswers.empty()) return std::nullopt;
        auto answer = dialogAnswers.front();
        dialogAnswers.pop_front();
        return answer;
    }
    void Terminate() override { ++terminateRequests; }
    bool FileExists(const std::string& path) override {
        for (const auto& p : existing)
            if (p == path) return true;
        return false;
    }
    double Now() override { return now; }
};
