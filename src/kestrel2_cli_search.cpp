// SPDX-License-Identifier: Apache-2.0
// The search expression of the command line: comparisons of account fields
// joined by and, or, not and parentheses.  Texts compare case-blind (ASCII),
// as the editor's search does; dates compare by day.
#include <cctype>
#include <memory>

#include "kestrel2_cli.h"
#include "platform/cp437.h"

// Turns a typed search expression into a tree of nodes and tests accounts against it. ParseSearch
// hands the text to a parser that reads one token ahead and descends from or, through and and not,
// to single comparisons, looking up fields and converting values on the way. The first failure
// ends the parse and leaves a column and a message in place of a tree. MatchSearch then walks a
// finished tree for one account at a time; the typed values already have their field's kind, so
// nothing typed is converted again.
struct SearchExpr {
  // kAnd and kOr use both children, kNot only the left one, and the other operators are leaves
  // that need field set. The default kTruth is a yes/no field named without a comparison.
  enum Op { kAnd, kOr, kNot, kTruth, kEq, kNe, kLt, kLe, kGt, kGe, kContains } op = kTruth;
  std::unique_ptr<SearchExpr> left, right;
  const AccountField* field = nullptr;
  FieldValue value;  // the typed value, in the field's kind (texts in CP437, upper case)
};

// The body of SearchExpr stands only in this file, and a delete needs the complete type, so it is
// done here.
void SearchExprDeleter::operator()(SearchExpr* e) const { delete e; }

namespace {

// The cast to unsigned char matters: bytes above 127 can be negative as char, and toupper is
// undefined for those.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

struct Token {
  enum Kind { kEnd, kWord, kQuoted, kOp, kOpen, kClose } kind = kEnd;
  std::string text;
  std::size_t column = 1;  // 1-based
};

class Parser {
 public:
  // Loads the first token, so token_ is at all times the next one not yet consumed.
  explicit Parser(std::string_view text) : text_(text) { Next(); }

  std::unique_ptr<SearchExpr> Parse() {
    auto e = Or();
    // A complete expression may still leave text behind: "sl > 10 dsl" stops at the word in column
    // 9.
    if (e && token_.kind != Token::kEnd) Fail(token_.column, "expected and, or or the end, found " + Shown(token_));
    // After a failure a tree can be half built, with null children, so failed_ decides and not the
    // pointer.
    return failed_ ? nullptr : std::move(e);
  }

  std::size_t error_column = 0;
  std::string error;

 private:
  static std::string Shown(const Token& t) {
    return t.kind == Token::kEnd ? "the end" : "\"" + t.text + "\"";
  }

  // The first failure wins. Callers further up may fail again over the same token, and that must
  // not replace the column where the trouble began.
  void Fail(std::size_t column, std::string what) {
    if (failed_) return;
    failed_ = true;
    error_column = column;
    error = std::move(what);
  }

  bool IsKeyword(const char* word) const {
    return token_.kind == Token::kWord && Upper(token_.text) == Upper(word);
  }

  // At the end of the text the token stays kEnd, with its column one past the last character.
  void Next() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
    token_ = Token{};
    token_.column = pos_ + 1;
    if (pos_ >= text_.size()) return;
    const char c = text_[pos_];
    if (c == '(' || c == ')') {
      token_.kind = c == '(' ? Token::kOpen : Token::kClose;
      token_.text = std::string(1, c);
      ++pos_;
      return;
    }
    if (c == '=' || c == '<' || c == '>' || c == '!' || c == '~') {
      token_.kind = Token::kOp;
      token_.text = std::string(1, c);
      ++pos_;
      if ((c == '<' || c == '>' || c == '!') && pos_ < text_.size() && text_[pos_] == '=') {
        token_.text.push_back('=');
        ++pos_;
      }
      if (token_.text == "!") Fail(token_.column, "\"!\" stands only in \"!=\"");
      return;
    }
    if (c == '"') {
      token_.kind = Token::kQuoted;
      ++pos_;
      for (;;) {
        if (pos_ >= text_.size()) {
          Fail(token_.column, "the text in quotes is not closed");
          return;
        }
        if (text_[pos_] == '"') {
          // A doubled quote stands for one.
          if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '"') {
            token_.text.push_back('"');
            pos_ += 2;
            continue;
          }
          ++pos_;
          return;
        }
        token_.text.push_back(text_[pos_++]);
      }
    }
    token_.kind = Token::kWord;
    // A minus does not end a word, so -5 and 2001-05-09 stay whole. Operators do, so "sl>=10"
    // needs no blanks and gives three tokens.
    while (pos_ < text_.size()) {
      const char d = text_[pos_];
      if (d == ' ' || d == '\t' || d == '(' || d == ')' || d == '=' || d == '<' || d == '>' ||
          d == '!' || d == '~' || d == '"') {
        break;
      }
      token_.text.push_back(d);
      ++pos_;
    }
  }

  std::unique_ptr<SearchExpr> Join(SearchExpr::Op op, std::unique_ptr<SearchExpr> l,
                                   std::unique_ptr<SearchExpr> r) {
    auto e = std::make_unique<SearchExpr>();
    e->op = op;
    e->left = std::move(l);
    e->right = std::move(r);
    return e;
  }

  std::unique_ptr<SearchExpr> Or() {
    auto e = And();
    // Each round makes the tree so far the left child, so a chain groups from the left.
    while (!failed_ && IsKeyword("or")) {
      Next();
      e = Join(SearchExpr::kOr, std::move(e), And());
    }
    return e;
  }

  std::unique_ptr<SearchExpr> And() {
    auto e = Not();
    // Lies one level below Or, so and binds tighter: "a or b and c" is read as a or (b and c).
    while (!failed_ && IsKeyword("and")) {
      Next();
      e = Join(SearchExpr::kAnd, std::move(e), Not());
    }
    return e;
  }

  std::unique_ptr<SearchExpr> Not() {
    if (failed_) return nullptr;
    if (IsKeyword("not")) {
      Next();
      // Takes only the next unit: "not a and b" is (not a) and b. The recursion also admits "not
      // not a".
      return Join(SearchExpr::kNot, Not(), nullptr);
    }
    if (token_.kind == Token::kOpen) {
      const std::size_t open = token_.column;
      Next();
      auto e = Or();
      if (failed_) return nullptr;
      if (token_.kind != Token::kClose) {
        Fail(token_.column, "expected \")\" for the \"(\" at column " + std::to_string(open) +
                                ", found " + Shown(token_));
        return nullptr;
      }
      Next();
      return e;
    }
    return Comparison();
  }

  std::unique_ptr<SearchExpr> Comparison() {
    if (token_.kind != Token::kWord || IsKeyword("and") || IsKeyword("or")) {
      Fail(token_.column, "expected a field name, found " + Shown(token_));
      return nullptr;
    }
    const Token name = token_;
    // Tested before the lookup, so a password field gets its own refusal and never becomes part of
    // a tree.
    if (IsSecretField(name.text)) {
      Fail(name.column, "the field \"" + name.text + "\" is a password and cannot be searched");
      return nullptr;
    }
    const AccountField* field = FindAccountField(name.text);
    if (field == nullptr) {
      Fail(name.column, "no field is named \"" + name.text + "\"");
      return nullptr;
    }
    Next();
    auto e = std::make_unique<SearchExpr>();
    e->field = field;
    // Without an operator only a yes/no field is complete. The token is left unread for And, Or or
    // the closing parenthesis.
    if (token_.kind != Token::kOp) {
      if (field->kind != FieldValue::kBool) {
        Fail(token_.column, "expected a comparison after \"" + name.text + "\", found " + Shown(token_));
        return nullptr;
      }
      e->op = SearchExpr::kTruth;
      return e;
    }
    const Token op = token_;
    static const std::pair<const char*, SearchExpr::Op> kOps[] = {
        {"=", SearchExpr::kEq},  {"!=", SearchExpr::kNe}, {"<", SearchExpr::kLt},
        {"<=", SearchExpr::kLe}, {">", SearchExpr::kGt},  {">=", SearchExpr::kGe},
        {"~", SearchExpr::kContains}};
    for (const auto& [text, code] : kOps) {
      if (op.text == text) e->op = code;
    }
    if (e->op == SearchExpr::kContains && field->kind != FieldValue::kText) {
      Fail(op.column, "\"~\" takes a text field; \"" + name.text + "\" is not one");
      return nullptr;
    }
    Next();
    // An unclosed quote still has the kind kQuoted, so the kind test below would let it through.
    if (failed_) return nullptr;
    if (token_.kind != Token::kWord && token_.kind != Token::kQuoted) {
      Fail(token_.column, "expected a value after \"" + op.text + "\", found " + Shown(token_));
      return nullptr;
    }
    if (!Value(*field, token_, &e->value)) return nullptr;
    Next();
    return e;
  }

  bool Value(const AccountField& field, const Token& t, FieldValue* out) {
    out->kind = field.kind;
    switch (field.kind) {
      case FieldValue::kText: {
        std::size_t bad = 0;
        if (!platform::Utf8ToCp437(t.text, &out->text, &bad)) {
          // The added 1 steps over the opening quote, which is not in the token's text.
          Fail(t.column + (t.kind == Token::kQuoted ? 1 : 0) + bad,
               "this character has no place in the BBS's code page");
          return false;
        }
        out->text = Upper(out->text);
        return true;
      }
      case FieldValue::kBool: {
        const std::string v = Upper(t.text);
        if (v == "YES" || v == "TRUE" || v == "1") {
          out->number = 1;
        } else if (v == "NO" || v == "FALSE" || v == "0") {
          out->number = 0;
        } else {
          Fail(t.column, "expected yes or no for \"" + std::string(field.name) + "\"");
          return false;
        }
        return true;
      }
      case FieldValue::kDate: {
        const std::string& v = t.text;
        // The length is tested first, so positions 4 and 7 exist. The digits are checked before
        // stoi runs, which therefore cannot throw here.
        bool ok = v.size() == 10 && v[4] == '-' && v[7] == '-';
        for (std::size_t i = 0; ok && i < v.size(); ++i) {
          if (i != 4 && i != 7) ok = std::isdigit(static_cast<unsigned char>(v[i])) != 0;
        }
        const int month = ok ? std::stoi(v.substr(5, 2)) : 0;
        const int day = ok ? std::stoi(v.substr(8, 2)) : 0;
        if (!ok || month < 1 || month > 12 || day < 1 || day > 31) {
          Fail(t.column, "expected a date as yyyy-mm-dd, found \"" + v + "\"");
          return false;
        }
        // Packs the date so that later days give larger numbers: 1994-07-05 becomes 19940705.
        out->number = std::stoll(v.substr(0, 4)) * 10000 + month * 100 + day;
        return true;
      }
      case FieldValue::kNumber:
      case FieldValue::kReal: {
        const std::string& v = t.text;
        std::size_t used = 0;
        // A number in quotes is refused.
        bool ok = !v.empty() && t.kind == Token::kWord;
        try {
          if (ok && field.kind == FieldValue::kNumber) {
            out->number = std::stoll(v, &used);
          } else if (ok) {
            out->real = std::stod(v, &used);
          }
        } catch (const std::exception&) {
          // Text without a number and a number out of range both throw, and both end in the
          // message below.
          ok = false;
        }
        // The whole word must be used: in "12x" only 2 of 3 characters are read, so it is refused.
        if (!ok || used != v.size()) {
          Fail(t.column, "expected a number for \"" + std::string(field.name) + "\", found \"" + v + "\"");
          return false;
        }
        return true;
      }
    }
    return false;
  }

  // A view, not a copy: the text must outlive the parser.
  std::string_view text_;
  std::size_t pos_ = 0;
  Token token_;
  bool failed_ = false;
};

template <typename T>
bool Compare(SearchExpr::Op op, const T& a, const T& b) {
  switch (op) {
    case SearchExpr::kEq: return a == b;
    case SearchExpr::kNe: return a != b;
    case SearchExpr::kLt: return a < b;
    case SearchExpr::kLe: return a <= b;
    case SearchExpr::kGt: return a > b;
    case SearchExpr::kGe: return a >= b;
    // Contains and truth are settled by MatchSearch before it comes here.
    default: return false;
  }
}

}  // namespace

SearchParse ParseSearch(std::string_view text) {
  Parser parser(text);
  SearchParse result;
  auto e = parser.Parse();
  if (!e) {
    result.column = parser.error_column;
    result.error = parser.error;
    return result;
  }
  // The two pointers have different deleters, so ownership passes by release and reset.
  result.expr.reset(e.release());
  return result;
}

bool MatchSearch(const SearchExpr& e, int number, const UserRec& user) {
  switch (e.op) {
    // The right side is evaluated only when the left has not settled the answer.
    case SearchExpr::kAnd: return MatchSearch(*e.left, number, user) && MatchSearch(*e.right, number, user);
    case SearchExpr::kOr: return MatchSearch(*e.left, number, user) || MatchSearch(*e.right, number, user);
    case SearchExpr::kNot: return !MatchSearch(*e.left, number, user);
    default: break;
  }
  FieldValue v = e.field->get(number, user);
  if (e.op == SearchExpr::kTruth) return v.number != 0;
  switch (v.kind) {
    case FieldValue::kText: {
      // The typed text is upper case already.
      std::string have(v.Text());
      for (char& c : have) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      // An empty typed text is found in every text, so it matches each account.
      if (e.op == SearchExpr::kContains) return have.find(e.value.text) != std::string::npos;
      return Compare(e.op, have, e.value.text);
    }
    case FieldValue::kReal:
      return Compare(e.op, static_cast<double>(v.real), e.value.real);
    // Yes/no values, dates and whole numbers all compare through number; yes counts as 1 and no as
    // 0.
    default:
      return Compare(e.op, v.number, e.value.number);
  }
}
