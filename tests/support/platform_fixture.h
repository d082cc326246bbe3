/* SPDX-License-Identifier: GPL-2.0-only */
// The fixture base: one platform session per test, checked at the end to
// hold nothing and to have seen exactly the misuse the test announced; for
// tests of the module, its log lines and uploaded records captured too.
#pragma once

#include <qe_host/event_service.h>
#include <qe_host/log.h>
#include <qe_host/platform.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qe::test {

// The session and the end-of-test check alone, for tests of the platform
// itself that capture nothing.
class PlatformTest : public ::testing::Test {
protected:
	explicit PlatformTest(const host::Options &options = {}) : session_(options) {}

	// The next misuse report must contain `part`; reports are matched in
	// the order announced.
	void expect_misuse(std::string part) { expected_misuse_.push_back(std::move(part)); }
	// Misuse reported so far.
	static size_t misuse_count() { return host::leaks().misuse.size(); }

	// A derived fixture releases what its test holds first, then calls this.
	void TearDown() override;

private:
	host::Session session_;
	std::vector<std::string> expected_misuse_;
};

// PlatformTest with what the module writes captured: its log and its
// records.
class ModuleOutputTest : public PlatformTest {
protected:
	explicit ModuleOutputTest(host::SchedMode mode) : PlatformTest(host::Options{.mode = mode}) {}

	std::vector<std::string> log_texts() const { return log_.texts(); }
	std::vector<host::KeptLogRecord> log_records() const { return log_.records(); }
	std::vector<host::TeventRecord> records() const { return records_.records(); }
	void clear_log() { log_.clear(); }

	host::LogCapture log_;
	host::TeventCapture records_;
};

} // namespace qe::test
