// The ball codec. The wire entry and the record order their fields differently (position before velocity,
// colour before radius), so a ball crosses field by field; the server writes with one, the client reads
// with the other.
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
