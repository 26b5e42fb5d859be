// Included ahead of every source of the board build (-include): every name
// the loader declares or takes from a header is its own image's, never one
// to be bound at load time. Without it a variable declared extern in a
// header is reached through the global offset table, a relocation at start
// and one more load at each use; -fvisibility=hidden only covers what a
// file defines.
#pragma GCC visibility push(hidden)
