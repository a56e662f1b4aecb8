#pragma once
// Fixtures of the design tests: a private graph folder and characteristic files written into it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kestrin::test {

class GraphFolderTest : public ::testing::Test {
protected:
    // Made in the constructor, so that members of a derived fixture can be given the folder.
    GraphFolderTest() : graph_(FolderForThisTest()) {
        std::filesystem::remove_all(graph_);
        std::filesystem::create_directories(graph_);
    }
    ~GraphFolderTest() override { std::filesystem::remove_all(graph_); }

    std::filesystem::path File(const char* name) const { return graph_ / name; }

    void Write(const char* name, const std::string& text) const {
        std::ofstream(File(name), std::ios::binary) << text;
    }
    std::string Read(const char* name) const {
        std::ifstream in(File(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // A characteristic file pair as a measurement writes it (CR LF), `reso` in its count line.
    void WriteCharacteristic(const char* gainName, const char* phaseName, int reso, const std::vector<float>& f,
                             const std::vector<float>& gain, const std::vector<float>& phase) const {
        std::string g = "#PLANT\r\n#Reso\t" + std::to_string(reso) + "\r\n#Freq\tGain\r\n#---\r\n";
        std::string p = "#PLANT\r\n#Reso\t" + std::to_string(reso) + "\r\n#Freq\tPhase\r\n#---\r\n";
        char line[96];
        for (size_t i = 0; i < f.size(); ++i) {
            std::snprintf(line, sizeof line, "%f\t%f\r\n", f[i], gain[i]);
            g += line;
            std::snprintf(line, sizeof line, "%f\t%f\r\n", f[i], phase[i]);
            p += line;
        }
        Write(gainName, g);
        Write(phaseName, p);
    }
    void WritePlant(const std::vector<float>& f, const std::vector<float>& gain, const std::vector<float>& phase) const {
        WriteCharacteristic("plant_gain.txt", "plant_phase.txt", static_cast<int>(f.size()), f, gain, phase);
    }

    const std::filesystem::path graph_;

private:
    static std::filesystem::path FolderForThisTest() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        return std::filesystem::temp_directory_path() /
               (std::string("kestrin_design_") + info->test_suite_name() + "_" + info->name());
    }
};

}  // namespace kestrin::test
