/* A stand-in for libairspy with its thirteen functions and no receiver behind them: opening always
 * fails. Built once complete and once without airspy_board_id_read (FAKE_AIRSPY_INCOMPLETE). */
#include <stdint.h>

struct airspy_device;
typedef int (*airspy_sample_block_cb_fn)(void* transfer);

int airspy_open(struct airspy_device** device) {
    *device = 0;
    return -1000; /* AIRSPY_ERROR_NOT_FOUND */
}
int airspy_close(struct airspy_device* device) { return device ? 0 : -2; }
int airspy_set_samplerate(struct airspy_device* device, uint32_t rate) { return device && rate ? 0 : -2; }
int airspy_set_sample_type(struct airspy_device* device, int type) { return device && type >= 0 ? 0 : -2; }
int airspy_set_freq(struct airspy_device* device, uint32_t hz) { return device && hz ? 0 : -2; }
int airspy_set_linearity_gain(struct airspy_device* device, uint8_t step) { return device && step < 22 ? 0 : -2; }
int airspy_set_lna_agc(struct airspy_device* device, uint8_t on) { return device && on < 2 ? 0 : -2; }
int airspy_set_mixer_agc(struct airspy_device* device, uint8_t on) { return device && on < 2 ? 0 : -2; }
int airspy_set_rf_bias(struct airspy_device* device, uint8_t on) { return device && on < 2 ? 0 : -2; }
int airspy_start_rx(struct airspy_device* device, airspy_sample_block_cb_fn cb, void* ctx) {
    return device && cb && !ctx ? 0 : -2;
}
int airspy_stop_rx(struct airspy_device* device) { return device ? 0 : -2; }
int airspy_get_samplerates(struct airspy_device* device, uint32_t* buffer, uint32_t len) {
    return device && buffer && len < 64 ? 0 : -2;
}
#ifndef FAKE_AIRSPY_INCOMPLETE
int airspy_board_id_read(struct airspy_device* device, uint8_t* value) { return device && value ? 0 : -2; }
#endif
