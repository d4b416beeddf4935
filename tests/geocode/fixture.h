/*
 * Builds geocoder tables as text in memory, so a test can hand them to the parser or write them to
 * a file. A Row holds the columns that the tests vary; line adds constant values for the others
 * and joins all with tabs. The sample rows and the ignored filler rows both go through line and so
 * draw on one running id. sample_table puts the sample rows first, then the filler, with the line
 * ending the caller asks for.
 */
#pragma once
// GeoNames-format tables for the geocoder tests: rows in the 19-column geoname layout.
#include <fmt/format.h>

#include <string>
#include <vector>

namespace orvanta::geocode::testing {

// Filled by position in the tests, so the order of the members matters. Coordinates are text,
// which lets a test write "nan", " 30" or nothing at all.
struct Row {
  std::string name;
  std::string alternates;
  std::string lat;
  std::string lon;
  std::string feature_class;
  std::string code;
  std::string admin1, admin2, admin3;
};

// One table line (without its line ending). `fields` < 19 cuts the row after that many fields.
inline std::string line(const Row& r, std::size_t fields = 19) {
  // One counter for the whole program: two calls with the same Row give lines that differ in
  // column 0.
  static int next_id = 1790000;
  std::vector<std::string> f = {std::to_string(next_id++),
                                r.name,
                                r.name,
                                r.alternates,
                                r.lat,
                                r.lon,
                                r.feature_class,
                                r.code,
                                "CN",
                                "",
                                r.admin1,
                                r.admin2,
                                r.admin3,
                                "",
                                "0",
                                "",
                                "45",
                                "Asia/Shanghai",
                                "2023-01-01"};
  // Cutting to 12 keeps indexes 0 to 11, so admin2 is the last column left; cutting to 11 loses
  // admin2 as well.
  f.resize(fields);
  std::string out;
  for (std::size_t i = 0; i < f.size(); ++i) out += (i ? "\t" : "") + f[i];
  return out;
}

// Rows of a class the geocoder ignores (streams, "H"), to bring a table over 100 lines.
inline std::string padding(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i)
    out += line({fmt::format("Stream {}", i), "", "30.1", "114.2", "H", "STM", "", "", ""}) + "\n";
  // The coordinates are valid, so class H alone keeps these rows out of the trees.
  return out;
}

// A small table of Jiangxi, Beijing and Guangdong divisions and places; 101 lines or more.
inline std::vector<std::string> sample_lines() {
  // 15 rows: 4 of class P and 11 of class A, two of them cut to 12 fields, which leaves 9 full
  // division rows.
  return {
      line({"Jiangxi", "Jiangxi,Kiangsi,江西,江西省", "27.0", "115.0", "A", "ADM1", "03", "", ""}),
      line({"Nanchang Shi", "Nanchang,南昌,南昌市", "28.68", "115.89", "A", "ADM2", "03", "3601", ""}),
      line({"Xihu Qu", "Xihu,西湖区", "28.6567", "115.8770", "A", "ADM3", "03", "3601", "360103"}),
      line({"Donghu Qu", "Donghu,东湖区", "28.6987", "115.9035", "A", "ADM3", "03", "3601", "360102"}),
      line({"Nanchang", "Nan-ch'ang,Nanchang,南昌,南昌市,ナンチャン", "28.68396", "115.85306", "P", "PPLA", "03", "",
            ""}),
      line({"Beijing", "Beijing,Peking,北京,北京市", "40.0", "116.5", "A", "ADM1", "22", "", ""}),
      line({"Beijing Shi", "Beijing,北京市", "", "", "A", "ADM2", "22", "1101", ""}, 12),
      line({"Dongcheng Qu", "Dongcheng,东城区", "39.9288", "116.4160", "A", "ADM3", "22", "1101", "110101"}),
      line({"Beijing", "Beijing,Peking,北京,北京市", "39.9075", "116.39723", "P", "PPLC", "22", "", ""}),
      line({"Guangdong", "Guangdong,广东,广东省", "23.0", "113.5", "A", "ADM1", "30", "", ""}),
      line({"Shenzhen Shi", "Shenzhen,深圳市", "22.6", "114.1", "A", "ADM2", "30", "4403", ""}, 12),
      line({"Futian Qu", "Futian,福田区", "22.5223", "114.0554", "A", "ADM3", "30", "4403", "440304"}),
      line({"Shenzhen", "Shenzhen,深セン市,深圳,深圳市", "22.54554", "114.0683", "P", "PPLA2", "30", "", ""}),
      line({"Dongguan Shi", "Dongguan,东莞市", "23.0207", "113.7518", "A", "ADM3", "30", "4419", "441900"}),
      line({"Dongguan", "Dongguan,东莞,东莞市", "23.01797", "113.74866", "P", "PPLA2", "30", "", ""}),
  };
}

inline std::string sample_table(const std::string& eol = "\n") {
  std::string out;
  for (const auto& l : sample_lines()) out += l + eol;
  // 15 sample rows and 100 of padding make 115 lines.
  std::string pad = padding(100);
  if (eol != "\n") {
    std::string converted;
    for (char c : pad) {
      if (c == '\n')
        converted += eol;
      else
        converted += c;
    }
    pad = converted;
  }
  return out + pad;
}

}  // namespace orvanta::geocode::testing
