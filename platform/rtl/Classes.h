// The run-time classes the library is written against: the string list and
// the byte streams.
//
// TStringList keeps strings with an optional object each, unsorted or
// sorted (binary search, with a duplicates rule), compares with or without
// ASCII case, and reads and writes its whole text with CR LF line breaks.
// TStream is the abstract byte stream; TMemoryStream, TFileStream and
// TStringStream are its concrete kinds.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Exception.h"
#include "platform/rtl/TObject.h"

namespace corvane {

// What a sorted list does with a string that is already there.
enum TDuplicates : std::uint8_t { dupIgnore, dupAccept, dupError };

// The line break of text files and string lists; the platform start-up
// keeps it at CR LF.
const std::string& DefaultLineBreak();
void SetDefaultLineBreak(std::string lineBreak);

class TStringList;
using TStringListSortCompare = std::function<int(TStringList& list, int index1, int index2)>;

class TStringList : public TObject {
  public:
    TStringList() = default;
    TStringList(const TStringList& other);
    TStringList& operator=(const TStringList& other);
    ~TStringList() override;

    // Number of strings.
    int Count() const noexcept { return static_cast<int>(items_.size()); }
    bool Empty() const noexcept { return items_.empty(); }

    // The string at Index (0-based); raises EListError outside 0..Count-1.
    const std::string& Get(int index) const;
    const std::string& operator[](int index) const { return Get(index); }
    // Replaces the string at Index; raises EListError on a sorted list.
    void Put(int index, std::string s);

    // The object kept with the string at Index (not owned unless
    // OwnsObjects is set).
    TObject* GetObject(int index) const;
    void PutObject(int index, TObject* obj);

    // Adds S (in sorted position when Sorted); returns its index, or the
    // index of the existing equal string under dupIgnore; raises
    // EListError under dupError.
    int Add(std::string s);
    int AddObject(std::string s, TObject* obj);
    void AddStrings(const TStringList& other);
    void Append(std::string s) { Add(std::move(s)); }
    // Inserts at Index (0..Count); raises EListError on a sorted list.
    void Insert(int index, std::string s);
    void InsertObject(int index, std::string s, TObject* obj);
    void Delete(int index);
    void Clear();
    void Exchange(int index1, int index2);
    void Move(int curIndex, int newIndex);
    void Assign(const TStringList& other);

    // First index of S (binary search when sorted), -1 when absent.
    int IndexOf(std::string_view s) const;
    int IndexOfObject(const TObject* obj) const;
    // Binary search of a sorted list: true with the index of S, or false
    // with the index where S would be inserted.
    bool Find(std::string_view s, int& index) const;

    bool Sorted() const noexcept { return sorted_; }
    void SetSorted(bool sorted);
    TDuplicates Duplicates() const noexcept { return duplicates_; }
    void SetDuplicates(TDuplicates d) noexcept { duplicates_ = d; }
    bool CaseSensitive() const noexcept { return caseSensitive_; }
    void SetCaseSensitive(bool cs);
    bool OwnsObjects() const noexcept { return ownsObjects_; }
    void SetOwnsObjects(bool owns) noexcept { ownsObjects_ = owns; }
    void Sort();
    void CustomSort(const TStringListSortCompare& compare);

    // Compares two strings by the list's case rule (<0, 0, >0).
    int CompareStrings(std::string_view a, std::string_view b) const;

    // The whole text: every string followed by the line break.
    virtual std::string Text() const;
    // Replaces the contents by the lines of Text (split at CR LF, LF or CR;
    // a final line break adds no empty line).
    void SetText(std::string_view text);
    const std::string& LineBreak() const noexcept { return lineBreak_; }
    void SetLineBreak(std::string lb) { lineBreak_ = std::move(lb); }

    // Comma text: items separated by ',', quoted with '"' when they hold
    // blanks, commas or quotes.
    std::string CommaText() const;
    void SetCommaText(std::string_view text);
    // Delimited text with an explicit delimiter and quote character; with
    // StrictDelimiter, blanks do not separate items.
    std::string DelimitedText(char delimiter, char quote = '"') const;
    void SetDelimitedText(std::string_view text, char delimiter, char quote = '"',
                          bool strictDelimiter = true);

    // name=value access. Names compare by the list's case rule.
    char NameValueSeparator() const noexcept { return nameValueSeparator_; }
    void SetNameValueSeparator(char c) noexcept { nameValueSeparator_ = c; }
    std::string Names(int index) const;
    std::string ValueFromIndex(int index) const;
    int IndexOfName(std::string_view name) const;
    std::string Values(std::string_view name) const;
    // Sets the value of Name, adding "name=value"; an empty value removes
    // the entry.
    void SetValue(std::string_view name, std::string_view value);

    // Loads the text of a file (raises EFOpenError when it cannot be read)
    // and saves the text (raises EFCreateError when it cannot be written).
    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName) const;

    void BeginUpdate() noexcept {}
    void EndUpdate() noexcept {}

    // Range-for over the strings.
    class const_iterator {
      public:
        const_iterator(const TStringList* l, int i) : list_(l), i_(i) {}
        const std::string& operator*() const { return list_->Get(i_); }
        const_iterator& operator++() {
            ++i_;
            return *this;
        }
        bool operator!=(const const_iterator& o) const { return i_ != o.i_; }

      private:
        const TStringList* list_;
        int i_;
    };
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, Count()); }

  protected:
    struct Item {
        std::string s;
        TObject* obj = nullptr;
    };
    const std::vector<Item>& Items() const noexcept { return items_; }

  private:
    void CheckIndex(int index) const;
    void InsertItem(int index, std::string s, TObject* obj);
    void FreeObject(int index);

    std::vector<Item> items_;
    bool sorted_ = false;
    bool caseSensitive_ = false;
    bool ownsObjects_ = false;
    TDuplicates duplicates_ = dupIgnore;
    char nameValueSeparator_ = '=';
    std::string lineBreak_ = DefaultLineBreak();
};

// Origins of TStream::Seek.
enum TSeekOrigin : std::uint8_t { soBeginning, soCurrent, soEnd };

class TStream : public TObject {
  public:
    // Reads up to Count bytes; returns the number read (0 at the end).
    virtual std::int32_t Read(void* buffer, std::int32_t count) = 0;
    // Writes up to Count bytes; returns the number written.
    virtual std::int32_t Write(const void* buffer, std::int32_t count) = 0;
    // Moves the position; returns the new position.
    virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
    virtual std::int64_t Size();
    virtual void SetSize(std::int64_t newSize) = 0;

    std::int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(std::int64_t pos) { Seek(pos, soBeginning); }

    // Read or write exactly Count bytes; raise EReadError / EWriteError.
    void ReadBuffer(void* buffer, std::int32_t count);
    void WriteBuffer(const void* buffer, std::int32_t count);
    void WriteString(std::string_view s);
    // Copies Count bytes from Source (Count 0: all of Source from its
    // start); returns the number copied.
    std::int64_t CopyFrom(TStream& source, std::int64_t count);
};

// A stream over a growable memory block.
class TMemoryStream : public TStream {
  public:
    std::int32_t Read(void* buffer, std::int32_t count) override;
    std::int32_t Write(const void* buffer, std::int32_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() override { return static_cast<std::int64_t>(data_.size()); }
    void SetSize(std::int64_t newSize) override;

    char* Memory() noexcept { return data_.data(); }
    const char* Memory() const noexcept { return data_.data(); }
    void Clear();
    void LoadFromStream(TStream& source);
    void SaveToStream(TStream& dest);
    // Raise EFOpenError / EFCreateError when the file cannot be used.
    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName);
    // The contents as a string.
    std::string DataString() const { return data_; }

  protected:
    std::string data_;
    std::int64_t pos_ = 0;
};

// A memory stream whose contents are handled as a string.
class TStringStream : public TMemoryStream {
  public:
    TStringStream() = default;
    explicit TStringStream(std::string data) { data_ = std::move(data); }
    const std::string& Data() const noexcept { return data_; }
};

// Open modes of TFileStream: fmCreate creates or truncates; the others open
// an existing file. Share flags are accepted and have no effect.
enum : std::uint16_t {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmShareCompat = 0x0000,
    fmShareExclusive = 0x0010,
    fmShareDenyWrite = 0x0020,
    fmShareDenyRead = 0x0030,
    fmShareDenyNone = 0x0040,
    fmCreate = 0xFF00,
};

// A stream over an open file.
class TFileStream : public TStream {
  public:
    // Raises EFCreateError (fmCreate) or EFOpenError when the file cannot be
    // opened.
    TFileStream(const std::string& fileName, std::uint16_t mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    std::int32_t Read(void* buffer, std::int32_t count) override;
    std::int32_t Write(const void* buffer, std::int32_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    void SetSize(std::int64_t newSize) override;

    int Handle() const noexcept { return fd_; }
    const std::string& FileName() const noexcept { return fileName_; }

  private:
    int fd_ = -1;
    std::string fileName_;
};

}  // namespace corvane
