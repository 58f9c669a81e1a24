// One direction of a line on a clock the test feeds: a rate, a delay, a
// buffer that takes bytes ahead of the rate, and damage (drops, flipped
// bits, repeats, inserted bytes) for a stretch of time. Bytes taken at a
// time arrive after their turn at the rate plus the delay; nothing here
// sleeps or reads a real clock. Header only, so the fuzz targets use it too.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <random>
#include <span>
#include <vector>

namespace korvante::test {

struct LineDamage {
  // Chances per piece of the line (see LineSettings::piece).
  double drop = 0;    // a run of up to 64 bytes lost
  double flip = 0;    // one bit flipped
  double repeat = 0;  // a run of up to 64 bytes sent twice
  double insert = 0;  // up to 16 bytes of noise inserted
  uint32_t seed = 1;
  // Damage happens from fromMs until untilMs (0: for ever).
  uint64_t fromMs = 0;
  uint64_t untilMs = 0;
};

struct LineSettings {
  uint64_t bytesPerSecond = 0;  // 0: no limit
  uint64_t delayMs = 0;         // one way, after the byte's turn at the rate
  size_t buffer = 64 * 1024;    // bytes taken ahead of the rate
  size_t piece = 1024;          // bytes moved (and damaged) together
  // The writer hears how much the line still holds (false: a relay in
  // between, like the door's, takes each byte at once and shows nothing).
  bool heldShown = true;
  LineDamage damage;
};

class FedLine {
 public:
  explicit FedLine(const LineSettings& settings)
      : settings_(settings), random_(settings.damage.seed) {}

  // Takes what the buffer has room for at nowUs, a whole piece at a time
  // (or the rest, when less); the count taken.
  size_t Take(std::span<const uint8_t> bytes, uint64_t nowUs) {
    size_t taken = 0;
    while (taken < bytes.size()) {
      const size_t n = std::min(settings_.piece, bytes.size() - taken);
      if (Room(nowUs) < n) break;
      std::vector<uint8_t> piece(bytes.begin() + static_cast<std::ptrdiff_t>(taken),
                                 bytes.begin() + static_cast<std::ptrdiff_t>(taken + n));
      taken += n;
      sentUntilUs_ = std::max(sentUntilUs_, static_cast<double>(nowUs)) + TransmitUs(n);
      Damage(&piece, nowUs / 1000);
      held_ += piece.size();
      const uint64_t arrives = static_cast<uint64_t>(sentUntilUs_) + 1 + settings_.delayMs * 1000;
      pieces_.push_back({arrives, std::move(piece)});
    }
    return taken;
  }
  // The bytes that have arrived by nowUs.
  std::vector<uint8_t> Deliver(uint64_t nowUs) {
    std::vector<uint8_t> out;
    while (!pieces_.empty() && pieces_.front().arrivesUs <= nowUs) {
      out.insert(out.end(), pieces_.front().bytes.begin(), pieces_.front().bytes.end());
      held_ -= pieces_.front().bytes.size();
      pieces_.pop_front();
    }
    return out;
  }
  // Bytes taken and not yet arrived, and what the writer sees of them.
  size_t Held() const { return held_; }
  size_t HeldShown() const { return settings_.heldShown ? held_ : 0; }
  // When the next bytes arrive (UINT64_MAX: none under way).
  uint64_t NextArrivalUs() const {
    return pieces_.empty() ? UINT64_MAX : pieces_.front().arrivesUs;
  }
  // When the buffer has room again for `want` bytes (at most a piece), for
  // a writer it turned away.
  uint64_t RoomAtUs(uint64_t nowUs, size_t want) const {
    want = std::min(want, settings_.piece);
    if (Room(nowUs) >= want) return nowUs;
    const double at =
        sentUntilUs_ - TransmitUs(settings_.buffer - std::min(want, settings_.buffer));
    return static_cast<uint64_t>(at) + 1;
  }

 private:
  struct Piece {
    uint64_t arrivesUs;
    std::vector<uint8_t> bytes;
  };

  double TransmitUs(size_t n) const {
    return settings_.bytesPerSecond == 0
               ? 0.0
               : static_cast<double>(n) * 1e6 / static_cast<double>(settings_.bytesPerSecond);
  }
  // The buffer holds what has not had its turn at the rate yet.
  size_t Room(uint64_t nowUs) const {
    const double now = static_cast<double>(nowUs);
    if (settings_.bytesPerSecond == 0 || sentUntilUs_ <= now) return settings_.buffer;
    const double waiting =
        (sentUntilUs_ - now) * static_cast<double>(settings_.bytesPerSecond) / 1e6;
    return waiting >= static_cast<double>(settings_.buffer)
               ? 0
               : settings_.buffer - static_cast<size_t>(waiting + 0.999);
  }
  void Damage(std::vector<uint8_t>* bytes, uint64_t nowMs) {
    const LineDamage& d = settings_.damage;
    if (nowMs < d.fromMs || (d.untilMs != 0 && nowMs >= d.untilMs)) return;
    std::uniform_real_distribution<double> chance(0, 1);
    auto run = [&](size_t most) {
      const size_t at = random_() % bytes->size();
      return std::pair<size_t, size_t>(at,
                                       std::min<size_t>(1 + random_() % most, bytes->size() - at));
    };
    if (chance(random_) < d.drop && !bytes->empty()) {
      const auto [at, len] = run(64);
      bytes->erase(bytes->begin() + static_cast<std::ptrdiff_t>(at),
                   bytes->begin() + static_cast<std::ptrdiff_t>(at + len));
    }
    if (chance(random_) < d.flip && !bytes->empty()) {
      (*bytes)[random_() % bytes->size()] ^= static_cast<uint8_t>(1u << (random_() % 8));
    }
    if (chance(random_) < d.repeat && !bytes->empty()) {
      const auto [at, len] = run(64);
      const std::vector<uint8_t> again(bytes->begin() + static_cast<std::ptrdiff_t>(at),
                                       bytes->begin() + static_cast<std::ptrdiff_t>(at + len));
      bytes->insert(bytes->begin() + static_cast<std::ptrdiff_t>(at + len), again.begin(),
                    again.end());
    }
    if (chance(random_) < d.insert) {
      const size_t at = bytes->empty() ? 0 : random_() % bytes->size();
      std::vector<uint8_t> noise(1 + random_() % 16);
      for (uint8_t& b : noise) b = static_cast<uint8_t>(random_());
      bytes->insert(bytes->begin() + static_cast<std::ptrdiff_t>(at), noise.begin(), noise.end());
    }
  }

  LineSettings settings_;
  std::mt19937 random_;
  std::deque<Piece> pieces_;
  double sentUntilUs_ = 0;  // when the last byte taken has had its turn
  size_t held_ = 0;
};

}  // namespace korvante::test
