// The ball codec. The wire entry and the record order their fields differently (position before velocity,
// colour before radius), so a ball crosses field by field; the server writes with one, the client reads
// with the other.
#include "wire.h"

void read_ball(const BallSnapshot& from, Ball& to) {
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

void write_ball(const Ball& from, BallSnapshot& to) {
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
