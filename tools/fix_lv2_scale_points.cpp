// JUCE 7.0.5's LV2 helper writes the scale points of choice parameters as normalised positions
// (Vowel = 0.666667) while the parameter's range is the plain index 0..6, so a host that offers
// the named choices would send the wrong index. This rewrites each scale point of a parameter to
// its plain value: the position times the range's maximum, rounded.
#include <cmath>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: fix_lv2_scale_points dsp.ttl\n";
        return 2;
    }

    std::ifstream in (argv[1]);
    if (!in)
    {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 1;
    }

    const std::regex maximum (R"(lv2:maximum ([0-9.]+))");
    const std::regex value (R"(^(.*rdf:value )([0-9.]+)( ;.*)$)");
    std::ostringstream out;
    std::string line;
    double max = 1.0;
    bool alreadyPlain = false;
    std::smatch m;

    while (std::getline (in, line))
    {
        if (line.rfind ("plug:", 0) == 0)
        {
            max = 1.0;
            alreadyPlain = false;
        }
        else if (std::regex_search (line, m, maximum))
            max = std::stod (m[1]);
        else if (std::regex_match (line, m, value))
        {
            const double v = std::stod (m[2]);
            if (v > 1.0)
                alreadyPlain = true; // written by a helper that already uses plain values
            if (!alreadyPlain)
                line = m[1].str() + std::to_string (std::lround (v * max)) + m[3].str();
        }
        out << line << "\n";
    }
    in.close();

    std::ofstream rewritten (argv[1], std::ios::trunc);
    rewritten << out.str();
    return rewritten ? 0 : 1;
}
