#pragma once
// What the tests of the simulation bridge share: a client callback that
// records what reaches it and on which thread, a project root with its ids,
// and value tables as the controller sends them.

#include <algorithm>
#include <array>
#include <initializer_list>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "kvo/com/Object.h"
#include "kvo/interfaces/KvoLink.h"
#include "kvo/interfaces/ServerInterfaces.h"

namespace kvo::access::test {

using Bytes = std::vector<BYTE>;

// What reached a client's ISimCallback.
struct SimCall {
  enum Kind { Input, Event, Link } kind = Input;
  LONG a = 0, b = 0;
  std::thread::id thread;
  bool operator==(const SimCall& o) const { return kind == o.kind && a == o.a && b == o.b; }
};

class SimRecorder final : public kvo::com::ComObject<ISimCallback> {
 public:
  HRESULT InputEvent_Indication(LONG input, LONG value) override {
    if (input == throwOn) throw std::runtime_error("client fault");
    return Record({SimCall::Input, input, value, std::this_thread::get_id()});
  }
  HRESULT Event_Indication(LONG id, VARIANT value) override {
    return Record({SimCall::Event, id, value.vt == VT_I4 ? value.lVal : -1, std::this_thread::get_id()});
  }
  HRESULT Management_Indication(LONG type, LONG subtype) override {
    return Record({SimCall::Link, type, subtype, std::this_thread::get_id()});
  }
  std::vector<SimCall> Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<SimCall> Inputs() const {
    std::vector<SimCall> inputs;
    for (const auto& c : Calls()) {
      if (c.kind == SimCall::Input) inputs.push_back(c);
    }
    return inputs;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }
  LONG throwOn = -1;

 private:
  HRESULT Record(SimCall call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    return S_OK;
  }
  mutable std::mutex mutex_;
  std::vector<SimCall> calls_;
};

inline SimCall In(LONG input, LONG value) { return {SimCall::Input, input, value, {}}; }

// An input bitmap with the given inputs on.
inline std::array<BYTE, 16> Bits(std::initializer_list<int> on) {
  std::array<BYTE, 16> bits{};
  for (int i : on) bits[i / 8] |= static_cast<BYTE>(1 << (i % 8));
  return bits;
}

// A project root with its two ids.
class FakeProject final : public kvo::com::ComObject<IProject> {
 public:
  FakeProject(LONG id1, LONG id2) : id1_(id1), id2_(id2) {}
  HRESULT CreateUniqueId(LONG, LONG*) override { return E_NOTIMPL; }
  HRESULT GetProjectInfo(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetProjectId(LONG* id) override {
    *id = id1_;
    return S_OK;
  }
  HRESULT GetProjectId2(LONG* id) override {
    *id = id2_;
    return S_OK;
  }
  HRESULT SetProjectId1() override { return E_NOTIMPL; }
  HRESULT SetProjectId2() override { return E_NOTIMPL; }
  HRESULT GetProjectInfoEx(T_ProjectFileInfo*) override { return E_NOTIMPL; }
  HRESULT SetModifiedDate(DATE) override { return E_NOTIMPL; }
  HRESULT ResetUniqueId() override { return E_NOTIMPL; }
  HRESULT CreateUniqueIdEx(LONG, LONG, LONG*) override { return E_NOTIMPL; }

 private:
  LONG id1_, id2_;
};

// A value table as the controller sends it: a header block and the
// groups' records {u32 id, value}, cut into data blocks of `blockSize`.
struct ValueTable {
  struct Group {
    BYTE number;
    std::vector<std::pair<std::uint32_t, Bytes>> records;
  };
  std::vector<Group> groups;

  std::vector<Bytes> Blocks(std::size_t blockSize = 500) const {
    Bytes header, data;
    for (const auto& g : groups) {
      std::size_t length = 0;
      for (const auto& [id, value] : g.records) {
        for (int i = 0; i < 4; ++i) data.push_back(static_cast<BYTE>(id >> (8 * i)));
        data.insert(data.end(), value.begin(), value.end());
        length += 4 + value.size();
      }
      header.insert(header.end(), {1, g.number, static_cast<BYTE>(length & 0xFF), static_cast<BYTE>(length >> 8)});
    }
    header.insert(header.end(), {0, 0, 0, 0});
    std::vector<Bytes> blocks{header};
    for (std::size_t at = 0; at < data.size(); at += blockSize) {
      blocks.emplace_back(data.begin() + at, data.begin() + std::min(data.size(), at + blockSize));
    }
    return blocks;
  }
};

// Two boolean resources and the 128 system inputs, input 5 on.
inline ValueTable StandardTable() {
  ValueTable t;
  t.groups.push_back({1, {{0x101, {1, 0}}, {0x201, {0, 1}}}});
  ValueTable::Group inputs{11, {}};
  for (std::uint32_t i = 0; i < 128; ++i) inputs.records.push_back({(i << 8) | 26, {0, BYTE(i == 5 ? 1 : 0)}});
  t.groups.push_back(inputs);
  return t;
}

// What the bridge sends back at the stop for the standard table: a header
// of all groups, then all values without ids, in the order they came.
inline std::vector<Bytes> StandardStopBlocks() {
  Bytes values{1, 0, 0, 1};
  for (int i = 0; i < 128; ++i) values.insert(values.end(), {0, BYTE(i == 5 ? 1 : 0)});
  return {{1, 1, 4, 0, 1, 11, 0, 1, 0, 0, 0, 0}, values};
}

}  // namespace kvo::access::test
