// The shell command exchange: every command to the instrument's shell goes through EnvoiCommande.
#pragma once

#include <string>
#include <string_view>

namespace rl {

// Result codes
constexpr int kExchangeOk = 0;
constexpr int kExchangeNoPort = -1;      // also: prompt missing and the prompt probe failed
constexpr int kExchangeNoEnd = -2;       // mode 2: the progress output outlasted its bound
constexpr int kExchangeMountError = -66;
constexpr int kExchangeLoaderLost = -99;

// The progress output of an erase may last this many times the command's own time-out; beyond
// that the far end is taken as stuck in its output, not slow.
constexpr double kProgressTimeouts = 2.0;

// Modes
constexpr int kModePrompt = 0;   // answer up to the prompt
constexpr int kModeEcho = 1;     // echo only
constexpr int kModeProgress = 2; // progress output (erase)
constexpr int kModeLoader = 3;   // co-processor loader tool

// `commande` is the whole shell line, "\r" included. With copyBack (mode 0) the kept answer,
// ending with "$", replaces the contents of `commande`.
int EnvoiCommande(std::string& commande, double timeout, int maxLen, int choice, int copyBack,
                  int mode);
// The same for a command the caller does not need back (copyBack must be 0).
int EnvoiCommande(std::string_view commande, double timeout, int maxLen, int choice, int copyBack,
                  int mode);
inline int EnvoiCommande(const char* commande, double timeout, int maxLen, int choice,
                         int copyBack, int mode) {
  return EnvoiCommande(std::string_view(commande), timeout, maxLen, choice, copyBack, mode);
}

// Starts the co-processor loader tool and walks its menu.
int EnvoiCommande_m16lsh(std::string_view commande, double timeout, int maxLen, int choice,
                         int copyBack, int mode);

// Condenses reponse into rep_buf; returns the number of characters kept.
int traduc_reponse();

}  // namespace rl
