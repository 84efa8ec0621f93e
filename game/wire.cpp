// The ball codec and the score message's range check. The wire entry and the record order their fields
// differently (position before velocity, colour before radius), so a ball crosses field by field; the
// server writes with one, the client reads with the other.
#include "wire.h"

// The wire entry and the record name their fields alike, so one copy serves both directions.
template <typename From, typename To>
static void copy_ball_fields(const From& from, To& to) {
    to.state = from.state;
    to.x = from.x;
    to.y = from.y;
    to.z = from.z;
    to.vx = from.vx;
    to.vy = from.vy;
    to.vz = from.vz;
    for (int c = 0; c < 4; ++c) to.color[c] = from.color[c];
    to.radius = from.radius;
}

void read_ball(const BallSnapshot& from, Ball& to) { copy_ball_fields(from, to); }

void write_ball(const Ball& from, BallSnapshot& to) { copy_ball_fields(from, to); }

bool score_message_valid(const ScoreMessage& score) {
    if (score.round < 1 || score.phase > ROUND_OVER) return false;
    if (score.winners > 15 || score.computers > 15 || score.round_misses > MAX_ROUND_MISSES) return false;
    bool over = score.phase == ROUND_OVER;
    if (over != (score.winners != 0)) return false;
    if (over ? score.next_round_ms > MAX_ROUND_PAUSE_MS : score.next_round_ms != 0) return false;
    for (int p = 0; p < PADDLE_COUNT; ++p)
        if (score.round_misses > 0 && score.misses[p] > score.round_misses) return false;
    return true;
}
