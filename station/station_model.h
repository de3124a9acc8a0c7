// The station's magazine as served: the takes with their leaves and frame sources, and
// the answers to "get".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "take_frames.h"
#include "take_definition.h"

namespace station {

struct StationTake {
    int64_t number = 0;    // the decimal number in the PH16 name
    std::string ph16Name;  // "fc" + number
    TakeSpec spec;
    LeafList leaves;  // relative to ph16Name
    std::unique_ptr<TakeFrames> frames;
    int timeRecordSize = 12;
    int64_t yearStart = 0;  // start of the trigger's year, for time records
};

class StationModel {
  public:
    // Takes numbered 0, 1, ... in order; frames null: drawn by each take's scene.
    explicit StationModel(StationSpec spec, std::vector<std::unique_ptr<TakeFrames>> frames = {});

    const StationSpec& spec() const { return spec_; }
    size_t take_count() const { return takes_.size(); }
    // The take with this number, or null.
    const StationTake* take(int64_t number) const;

    // The reply to "get path"; false when there is no such setting. stored false leaves
    // "STR" out of a take's own reply ("get fcN").
    bool get(const std::string& path, bool stored, std::string& reply) const;
    // The take number a "get" path names ("fc3.adj.wbred" -> 3), or -1.
    static int64_t take_number_of(const std::string& path);

  private:
    StationSpec spec_;
    LeafList stationLeaves_;
    std::vector<StationTake> takes_;
};

}  // namespace station
