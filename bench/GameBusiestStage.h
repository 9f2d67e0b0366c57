#pragma once
// The busiest play frame's fixture stage of the game benchmarks.
#include <fstream>
#include <string>
#include <vector>

#include "KyGame.h"

namespace KyBench {

// Every one of the 20 x 15 visible cells holds something that is drawn: items,
// holes and warps, a boss under the top rows, blocks of every kind, 20
// enemies walking on a shelf, the heroine below it.
inline std::string BusiestStage()
{
    std::vector<std::string> rows(15);
    rows[0] = std::string(20, 'c');
    for (int c = 0; c < 20; ++c) rows[1] += c % 2 ? '!' : 'X';
    rows[2] = "g^lm+-*/Fg^lm+-*/Fg^";
    rows[3] = rows[5] = std::string(20, 'c');
    rows[4] = std::string(20, 'c');
    rows[4][14] = static_cast<char>(0xB1);
    rows[4][15] = 'e';
    rows[6] = "0HIJK0HIJK0HIJK0HIJK";
    rows[7] = "BMNGhBMNGhBMNGhBMNGh";
    rows[8] = "DE><aDE><aDE><aDE><a";
    rows[9] = "#ccccccccccccccccccc";
    rows[10] = std::string(20, 'e');
    rows[11] = rows[13] = rows[14] = std::string(20, 'L');
    rows[12] = std::string(20, '.');
    rows[12][1] = 'A';
    std::string text = "20\r\n15\r\n";
    for (const std::string& row : rows) text += row + "\r\n";
    return text + "1\r\n1\r\nBUSIEST\r\n";
}

// Writes the stage into the runtime folder (the working folder) and starts
// it in free play, the curtain open.
inline void StartBusiestStage()
{
    static const std::string path = std::string(KY_RUNTIME_DIR) + "/bench-busiest.txt";
    std::ofstream(path, std::ios::binary) << BusiestStage();
    ReadStageFile("bench-busiest.txt");
    BuildStageObjects();
    G.GameMode = PlayMode::FreePlay;
    G.CurrentStage = 1;
    G.GameScene = Scene::Play;
    G.Player = PlayerTemplate;
    G.Countdown = -45;
    G.WipeWidth = 0;
}

}  // namespace KyBench
