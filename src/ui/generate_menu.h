// The pad generation dialogue.
#pragma once

// Pad generation dialogue: the result of generate_pad, or 1 when the size is unusable.
int handle_generate_menu();
