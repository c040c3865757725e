// The device layer: buffers, transfers, submissions and the set-up's failure texts through the seam.
#include <gtest/gtest.h>

#include "common/env.hpp"
#include "tests/trace-regions/model_files.hpp"
#include "trace-regions/src/dml/device.hpp"
#include "trace-regions/src/dml/runtime.hpp"

namespace dml = trace_regions::dml;

namespace {

// Device-layer tests that steer the code under test through a shared Faults record: codes makes a
// named step fail with a given code, nothing makes it yield no object, and adapters and
// feature_level replace what the device reports. create_device takes the record through its
// config, while a bare Device gets it wrapped in a FaultSeam. Work then runs in a fixed order:
// create buffers and a command list, record, close the list, submit and wait, read back. Because
// the record is shared, a test can also arm a fault after set-up has succeeded. Failures are
// compared as complete message texts.
dml::DeviceConfig config_with(std::shared_ptr<dml::Faults> faults = nullptr) {
  // The static initialiser writes the weights file once per process, and later calls reuse its
  // path. The values depend on the seed alone, so each run sees the same weights.
  static const std::string path = regions_test::region_file("dml_c4.qvrm", 4, regions_test::random_region_values(4, 1));
  return {path, "", std::move(faults)};
}

TEST(DmlBuffers, AtLeastSixteenBytesAndOutOfMemoryText) {
  dml::Device d;
  // The minimum is a floor and not a rounding step: 5 bytes become 16, but 17 stay 17.
  EXPECT_EQ((*dml::create_buffer(d, 5, dml::HeapType::Default, true))->width, 16u);
  EXPECT_EQ((*dml::create_buffer(d, 17, dml::HeapType::Upload, false))->width, 17u);
  auto f = std::make_shared<dml::Faults>();
  f->codes["buffer"] = dml::kOutOfMemory;
  dml::Device refused{"", dml::FaultSeam(f)};
  // The size in the text is in whole MB, rounded down: 3,000,000 / 1,048,576 is about 2.86 and
  // prints as 2.
  EXPECT_EQ(dml::create_buffer(refused, 3'000'000, dml::HeapType::Default, true).error(),
            "GPU 메모리가 부족합니다 (2 MB): 이 작업을 완료하는 데 필요한 메모리 리소스가 부족합니다. (0x8007000E)");
  auto g = std::make_shared<dml::Faults>();
  // Here the call reports no error code but hands back no buffer, so the text ends without a
  // system message or code.
  g->nothing.insert("buffer");
  dml::Device empty{"", dml::FaultSeam(g)};
  EXPECT_EQ(dml::create_buffer(empty, 64, dml::HeapType::Default, true).error(), "GPU 메모리를 만들지 못했습니다.");
}

TEST(DmlBuffers, WriteAtOffsetChangesOnlyThoseBytesOnTheDevice) {
  auto rt = dml::create_device(config_with());
  ASSERT_TRUE(rt) << rt.error();
  // A reference into the runtime, which has to outlive the buffers' use below.
  auto& d = (*rt)->device;
  auto gpu = *dml::create_buffer(d, 128, dml::HeapType::Default, true);
  auto up = *dml::create_buffer(d, 128, dml::HeapType::Upload, false);
  auto back = *dml::create_buffer(d, 128, dml::HeapType::Readback, false);
  std::vector<std::uint8_t> ones(128, 1), sixteen(16, 7), out(128);
  // The device buffer is filled by way of the upload buffer: write there, record a copy, then
  // submit. copy_buffer_region takes the destination and its offset before the source and its
  // offset.
  ASSERT_TRUE(dml::write_buffer(d, *up, 0, ones.data(), 128));
  auto fill = *dml::create_command_list(d);
  dml::copy_buffer_region(*fill, gpu, 0, up, 0, 128);
  ASSERT_TRUE(dml::close_list(d, *fill));
  ASSERT_TRUE(dml::submit_and_wait(**rt, *fill));
  // Rewriting the upload buffer is fine here because submit_and_wait has returned. The earlier
  // copy reads its source when it executes, not when it is recorded.
  ASSERT_TRUE(dml::write_buffer(d, *up, 48, sixteen.data(), 16));
  auto list = *dml::create_command_list(d);
  dml::copy_buffer_region(*list, gpu, 48, up, 48, 16);
  // Recorded after the 16-byte copy in the same list, so the readback holds the patched contents.
  dml::copy_buffer_region(*list, back, 0, gpu, 0, 128);
  ASSERT_TRUE(dml::close_list(d, *list));
  // Read just before the submission, since the fill above has already moved the fence.
  const auto fence = (*rt)->fence_value;
  ASSERT_TRUE(dml::submit_and_wait(**rt, *list));
  EXPECT_EQ((*rt)->fence_value, fence + 1);
  ASSERT_TRUE(dml::read_buffer(d, *back, out.data(), 128));
  // Bytes 48 to 63 must read 7, while their neighbours 47 and 64 still hold the 1 from the first
  // fill.
  for (int i = 0; i < 128; ++i) EXPECT_EQ(out[i], i >= 48 && i < 64 ? 7 : 1) << i;
  // A list that was never closed is refused.
  auto open = *dml::create_command_list(d);
  EXPECT_EQ(dml::submit_and_wait(**rt, *open).error(), "명령 목록: 매개 변수가 틀립니다. (0x80070057)");
}

// Each row arms one step with the out-of-memory code and expects set-up to stop with that step's
// text. Rows such as list, close, signal and write show that create_device itself records and
// submits a list and writes to GPU memory. The proc row has a fixed text that drops the code.
TEST(DmlSetUp, EveryStepFailsWithItsText) {
  const std::string oom = " (0x8007000E)";
  const struct {
    const char* step;
    std::string text;
  } cases[] = {
      {"load", "DirectML을 불러오지 못했습니다: 이 작업을 완료하는 데 필요한 메모리 리소스가 부족합니다." + oom},
      {"proc", "DirectML이 너무 오래되었습니다."},
      {"factory", "그래픽 장치를 찾지 못했습니다: 이 작업을 완료하는 데 필요한 메모리 리소스가 부족합니다." + oom},
      {"dml_device", "DirectML 장치를 만들지 못했습니다: 이 작업을 완료하는 데 필요한 메모리 리소스가 부족합니다." + oom},
      {"queue", "명령 큐를 만들지 못했습니다: 이 작업을 완료하는 데 필요한 메모리 리소스가 부족합니다." + oom},
      {"fence", "펜스를 만들지 못했습니다: 이 작업을 완료하는 데 필요한 메모리 리소스가 부족합니다." + oom},
      {"event", "이벤트를 만들지 못했습니다: 이 작업을 완료하는 데 필요한 메모리 리소스가 부족합니다." + oom},
      {"recorder", "DirectML 기록기를 만들지 못했습니다: 이 작업을 완료하는 데 필요한 메모리 리소스가 부족합니다." + oom},
      {"allocator", "명령 할당자를 만들지 못했습니다: 이 작업을 완료하는 데 필요한 메모리 리소스가 부족합니다." + oom},
      {"list", "명령 목록을 만들지 못했습니다: 이 작업을 완료하는 데 필요한 메모리 리소스가 부족합니다." + oom},
      {"close", "명령을 닫지 못했습니다: 이 작업을 완료하는 데 필요한 메모리 리소스가 부족합니다." + oom},
      {"list_query", "명령 목록: 이 작업을 완료하는 데 필요한 메모리 리소스가 부족합니다." + oom},
      {"signal", "GPU 신호: 이 작업을 완료하는 데 필요한 메모리 리소스가 부족합니다." + oom},
      {"write", "GPU 메모리에 쓰지 못했습니다: 이 작업을 완료하는 데 필요한 메모리 리소스가 부족합니다." + oom},
  };
  for (const auto& c : cases) {
    // A fresh record per row keeps an earlier row's fault from stopping set-up before the step
    // under test.
    auto f = std::make_shared<dml::Faults>();
    f->codes[c.step] = dml::kOutOfMemory;
    auto rt = dml::create_device(config_with(f));
    ASSERT_FALSE(rt) << c.step;
    EXPECT_EQ(rt.error(), c.text) << c.step;
  }
  auto removed = std::make_shared<dml::Faults>();
  // A device reported as removed gives the message for a GPU that no longer responds, with the
  // removal code in place of a step's own text.
  removed->nothing.insert("removed");
  EXPECT_EQ(dml::create_device(config_with(removed)).error(), "GPU가 응답하지 않습니다: GPU 장치 인스턴스가 일시 중단되었습니다. (0x887A0005)");
  auto unknown = std::make_shared<dml::Faults>();
  // A code without a known system message is printed as bare hexadecimal after the step's text.
  unknown->codes["queue"] = 0x80001234;
  EXPECT_EQ(dml::create_device(config_with(unknown)).error(), "명령 큐를 만들지 못했습니다: 0x80001234");
}

TEST(DmlSetUp, AdaptersAndSwitches) {
  auto only_software = std::make_shared<dml::Faults>();
  // Apart from the name, this adapter differs from the accepted ones below just in its first flag,
  // and that is enough for it to be passed over.
  only_software->adapters = std::vector<dml::Adapter>{{"WARP", true, false, true}};
  EXPECT_EQ(dml::create_device(config_with(only_software)).error(), "Direct3D 12를 쓸 수 있는 GPU가 없습니다.");

  auto two = std::make_shared<dml::Faults>();
  // The order of the list matters: the first entry is the default choice. Only the exact,
  // case-sensitive value minimum selects the second one; Minimum and min leave the default in
  // place.
  two->adapters = std::vector<dml::Adapter>{{"fast", false, false, true}, {"frugal", false, false, true}};
  const struct {
    std::optional<std::string> value;
    const char* adapter;
  } orders[] = {{std::nullopt, "fast"}, {"minimum", "frugal"}, {"Minimum", "fast"}, {"min", "fast"}, {"", "fast"}};
  for (const auto& o : orders) {
    // The override must exist before create_device runs, and it ends with the iteration, so one
    // row's value can't reach the next.
    tl::env::ScopedOverride env("OSTREL_DML_ADAPTER", o.value);
    auto rt = dml::create_device(config_with(two));
    ASSERT_TRUE(rt);
    EXPECT_EQ((*rt)->device.adapter, o.adapter) << o.value.value_or("unset");
  }
  // Just the exact string 0 switches the swish operator off; 00 and false do not. The last row
  // leaves the variable unset and lowers the feature level, which switches the operator off by
  // itself.
  const struct {
    std::optional<std::string> value;
    std::uint32_t level;
    bool swish;
  } swish[] = {{"0", 0x6200, false}, {"00", 0x6200, true}, {std::nullopt, 0x6200, true},
               {"false", 0x6200, true}, {std::nullopt, 0x6100, false}};
  for (const auto& s : swish) {
    tl::env::ScopedOverride env("OSTREL_DML_SWISH", s.value);
    auto f = std::make_shared<dml::Faults>();
    f->feature_level = s.level;
    EXPECT_EQ((*dml::create_device(config_with(f)))->use_swish, s.swish) << s.value.value_or("unset");
  }
}

TEST(DmlWeights, FilesAreValidatedBeforeUse) {
  const auto good = regions_test::random_region_values(4, 2);
  // One float too many and one too few. model_bytes writes the real number of values into the
  // file, so the count agrees with the data, and the mismatch is with what 4 base channels need.
  auto plus = good, minus = good;
  plus.push_back(0.0f);
  minus.pop_back();
  const std::string bad = "추적 모델 가중치가 맞지 않습니다.";
  for (const auto* v : {&plus, &minus}) {
    auto path = regions_test::region_file("dml_bad.qvrm", 4, *v);
    EXPECT_EQ(dml::create_device({path, "", nullptr}).error(), bad);
  }
  auto wrong_magic = regions_test::model_bytes("QVRX", {4}, good);
  EXPECT_EQ(dml::parse_region_weights(wrong_magic).error(), bad);
  auto version = regions_test::model_bytes("QVRM", {4}, good);
  // Byte 4 is the low byte of the little-endian version number that follows the four magic bytes,
  // so the version turns from 1 into 2.
  version[4] = 2;
  EXPECT_EQ(dml::parse_region_weights(version).error(), bad);
  auto truncated = regions_test::model_bytes("QVRM", {4}, good);
  // The stored count still includes the last float, of which three bytes remain.
  truncated.pop_back();
  EXPECT_EQ(dml::parse_region_weights(truncated).error(), bad);
  // A block from i to o channels holds 9·i·o + 9·o·o + 6·o values: two 3 × 3 filters, each with a
  // bias, a scale and an offset per channel. For 32 base channels the five blocks (10→32, 32→64,
  // 64→128, 192→64, 96→32) hold 12,288 + 55,680 + 221,952 + 147,840 + 37,056 values. The head adds
  // 32 + 1, which makes 474,849.
  EXPECT_EQ(dml::region_value_count(32), 474'849u);
  // A missing file has a text of its own that names the path, unlike a file with unsuitable
  // contents.
  EXPECT_EQ(dml::create_device({"/nonexistent/regions.qvrm", "", nullptr}).error(),
            "추적 모델 가중치를 찾지 못했습니다: /nonexistent/regions.qvrm");
}

}  // namespace

namespace {

TEST(DmlSetUp, TimingLinesOnlyWhenAsked) {
  {
    tl::env::ScopedOverride env("OSTREL_DML_TRACE", std::nullopt);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(dml::create_device(config_with()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
  tl::env::ScopedOverride env("OSTREL_DML_TRACE", "");
  testing::internal::CaptureStderr();
  ASSERT_TRUE(dml::create_device(config_with()));
  const std::string out = testing::internal::GetCapturedStderr();
  std::vector<std::string> labels;
  std::size_t at = 0;
  while (at < out.size()) {
    const auto end = out.find('\n', at);
    // Needed for the loop to end: with no newline, end would be npos, and end + 1 would wrap round
    // to 0 and start again.
    ASSERT_NE(end, std::string::npos);
    const std::string line = out.substr(at, end - at);
    ASSERT_TRUE(line.ends_with(" ms")) << line;
    // The label is cut at the first colon and space, so the measured time, which differs between
    // runs, stays out of the comparison.
    labels.push_back(line.substr(0, line.find(": ")));
    at = end + 1;
  }
  // The comparison covers order as well as names, so moving a set-up step changes this list.
  EXPECT_EQ(labels, (std::vector<std::string>{"directml.dll", "dxgi factory", "adapter", "d3d12 device", "dml device",
                                              "weights"}));
}

}  // namespace

namespace {

// The region cache's image key: FNV-1a taken over 32-bit words, R, G, B per cell.
TEST(DmlCache, ImageHashIsWordwiseFnv1a) {
  trace_regions::grid::RgbGrid empty;
  // With no cells the result is the 64-bit FNV-1a starting value untouched, so the zero width and
  // height are not mixed in.
  EXPECT_EQ(dml::image_hash(empty), 0xcbf29ce484222325ull);
  trace_regions::grid::RgbGrid one;
  one.width = one.height = 1;
  one.cells = {{1.0f, 0.0f, 255.0f}};
  EXPECT_EQ(dml::image_hash(one), 0x035d5e3fc3ba2fb7ull);
}

}  // namespace

namespace {

// The shared fence moves only once the list has been queried and executed, and keeps its new value when
// the signal fails.
TEST(DmlSubmit, FenceMovesOnlyForAnExecutedList) {
  const std::string oom = ": 이 작업을 완료하는 데 필요한 메모리 리소스가 부족합니다. (0x8007000E)";
  const struct {
    const char* fault;
    bool closed;
    std::string text;
    std::uint64_t advance;
  } cases[] = {
      {"", true, "", 1},
      {"list_query", true, "명령 목록" + oom, 0},
      {"", false, "명령 목록: 매개 변수가 틀립니다. (0x80070057)", 0},
      {"signal", true, "GPU 신호" + oom, 1},
  };
  for (const auto& c : cases) {
    auto f = std::make_shared<dml::Faults>();
    auto rt = dml::create_device(config_with(f));
    ASSERT_TRUE(rt) << rt.error();
    auto list = *dml::create_command_list((*rt)->device);
    if (c.closed) {
      ASSERT_TRUE(dml::close_list((*rt)->device, *list));
    }
    // Armed only now because create_device submits a list of its own: a list_query or signal fault
    // set earlier would fail the set-up instead.
    if (*c.fault) f->codes[c.fault] = dml::kOutOfMemory;
    // Compared relative to this value because set-up has already used the fence.
    const auto before = (*rt)->fence_value;
    const auto done = dml::submit_and_wait(**rt, *list);
    EXPECT_EQ(done ? std::string() : done.error(), c.text) << c.fault;
    // In the signal row the submission fails and the fence value still advances by 1. The list had
    // been executed by then, so its number is not used again.
    EXPECT_EQ((*rt)->fence_value, before + c.advance) << c.fault << c.closed;
  }
}

// The fault strikes either with an error code or by yielding no object. Operator creation and
// compilation have a plain sentence for the second case, whereas the initializer and
// op_dispatchable rows report 0x80004005.
TEST(DmlOperators, DeviceCallFailuresAndTheirTexts) {
  const std::string oom = ": 이 작업을 완료하는 데 필요한 메모리 리소스가 부족합니다. (0x8007000E)";
  const std::string nothing = ": 0x80004005";
  const struct {
    const char* step;
    bool yields_nothing;
    std::string text;
  } cases[] = {
      {"create_op", false, "연산을 만들지 못했습니다" + oom},
      {"create_op", true, "연산을 만들지 못했습니다."},
      {"compile_op", false, "연산을 컴파일하지 못했습니다" + oom},
      {"compile_op", true, "연산을 컴파일하지 못했습니다."},
      {"initializer", true, "모델을 준비하지 못했습니다" + nothing},
      {"heap", false, "서술자 힙을 만들지 못했습니다" + oom},
      {"init_dispatchable", false, "초기화" + oom},
      {"op_dispatchable", true, "연산" + nothing},
      {"binding_table", false, "바인딩 표를 만들지 못했습니다" + oom},
  };
  for (const auto& c : cases) {
    auto f = std::make_shared<dml::Faults>();
    auto rt = dml::create_device(config_with(f));
    ASSERT_TRUE(rt) << rt.error();
    auto& d = (*rt)->device;
    auto buffer = *dml::create_buffer(d, 64, dml::HeapType::Default, true);
    // Armed after the runtime and the buffer exist, so just the operator calls below can meet the
    // fault.
    if (c.yields_nothing) f->nothing.insert(c.step);
    else f->codes[c.step] = dml::kOutOfMemory;
    // Four floats take 16 bytes: the input sits at bytes 0 to 15 of the buffer, the output at 16
    // to 31.
    auto op = dml::build_sigmoid(d, {1, 1, 2, 2}, dml::BindingSlot::buffer(0, 0, 16), dml::BindingSlot::buffer(0, 16, 16));
    std::string text;
    // A failure can surface when the operator is built or when the model is prepared, so the text
    // comes from whichever call fails first.
    if (!op) {
      text = op.error();
    } else {
      std::vector<dml::CompiledOp> ops{*op};
      auto pm = dml::prepare_model(**rt, std::move(ops), {buffer}, (*rt)->weights_buffer, [](dml::CommandList&) {},
                                   [](dml::CommandList&) {});
      text = pm ? "" : pm.error();
    }
    EXPECT_EQ(text, c.text) << c.step;
  }
}

// The initialiser's table takes the heap's first descriptor; each operator's follows with at least one.
TEST(DmlOperators, BindingTablesFillTheHeapInOperatorOrder) {
  auto rt = dml::create_device(config_with());
  ASSERT_TRUE(rt) << rt.error();
  auto& d = (*rt)->device;
  auto buffer = *dml::create_buffer(d, 64, dml::HeapType::Default, true);
  auto op = *dml::build_sigmoid(d, {1, 1, 2, 2}, dml::BindingSlot::buffer(0, 0, 16), dml::BindingSlot::buffer(0, 16, 16));
  auto none = op;
  // An operator that asks for no descriptors still gets one, so its table has a place in the heap.
  none.properties.descriptors = 0;
  std::vector<dml::CompiledOp> ops{op, none, op};
  auto pm = dml::prepare_model(**rt, std::move(ops), {buffer}, (*rt)->weights_buffer, [](dml::CommandList&) {},
                               [](dml::CommandList&) {});
  ASSERT_TRUE(pm) << pm.error();
  EXPECT_EQ(pm->heap_descriptors, 1u + 2u + 1u + 2u);
  EXPECT_EQ(pm->init_descriptors, 1u);
  // The tables are laid end to end after the initialiser's descriptor at 0: the first starts at 1
  // and takes 2, the second starts at 1 + 2 = 3 and takes 1, the third starts at 4.
  const std::uint32_t first[] = {1, 3, 4}, count[] = {2, 1, 2};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(pm->tables[i].first_descriptor, first[i]) << i;
    EXPECT_EQ(pm->tables[i].descriptors, count[i]) << i;
  }
  EXPECT_FALSE(pm->temporary);
}

TEST(DmlOperators, InitialiserBindsOnlyParameterSlots) {
  auto shared = std::make_shared<dml::BufferObject>();
  dml::CompiledOp op;
  op.inputs = {dml::BindingSlot::weights(32, 5), dml::BindingSlot::buffer(3, 16, 64), dml::BindingSlot::weights(96, 3)};
  const auto b = dml::operator_buffer_bindings(op, shared);
  ASSERT_EQ(b.size(), 3u);
  // Weight slots are given as a byte offset and a number of floats, and the bound size is rounded
  // up to a multiple of 16: 5 floats are 20 bytes and bind 32, while 3 floats are 12 bytes and
  // bind 16.
  EXPECT_TRUE(b[0].buffer == shared && b[0].offset == 32 && b[0].size == 32);
  // An ordinary buffer input keeps its position as an empty binding, so the indices still match
  // the operator's inputs.
  EXPECT_TRUE(!b[1].buffer && b[1].offset == 0 && b[1].size == 0);
  EXPECT_TRUE(b[2].buffer == shared && b[2].offset == 96 && b[2].size == 16);
  const auto all = dml::collect_bindings({dml::CompiledOp{}, op}, shared);
  ASSERT_EQ(all.size(), 2u);
  // An operator without inputs still has an entry, which keeps the list parallel to the operators.
  EXPECT_TRUE(all[0].empty());
  EXPECT_EQ(all[1].size(), 3u);
}

}  // namespace
