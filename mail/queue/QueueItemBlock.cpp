#include "mail/queue/QueueItemBlock.h"

#include <type_traits>

#include "mail/queue/SMTPConnection.h"
#include "platform/rtl/ByteImage.h"
#include "store/AccountRecord.h"

namespace corvane {

namespace {

// The one list of the block's fields, for the writer and the reader alike.
// Account is the account record as it goes into or comes out of the block.
template <class Image, class Conn, class Account>
void BlockFields(Image& b, Conn& c, Account& account) {
    b.Byte(0, c.ReservedByte);
    b.Text(1, c.Host);
    b.Text(65, c.MailFrom);
    b.Bool(321, c.Authenticated);
    b.Bool(322, c.SSL);
    b.Bool(323, c.SenderIsLocal);
    b.Bool(324, c.SenderAccountLoaded);
    b.Bool(325, c.LocalClient);
    b.Bool(326, c.SessionFlag);
    b.Raw(kBlockSenderAccountOffset, &account, sizeof(TUserSetting));
    b.Int32(3175, c.MessageSize);
    b.UInt32(3179, c.DeclaredSize);
    b.Bool(3183, c.ESMTP);
    b.Bool(3184, c.MsgTrash);
    b.Bool(3185, c.HostSet);
    b.Int32(3186, c.Flags);
    b.Text(3190, c.ReservedText1);
    b.Text(3254, c.MessageID);
    b.Bool(3286, c.MsgWhitelisted);
    b.Bool(3287, c.MsgIsSpam);
    b.UInt32(3288, c.SpamProbability);
    b.Int32(3292, c.SpamScore);
    b.Int32(3296, c.SpamTests);
    b.UInt16(3300, c.MsgReason);
    b.UInt16(3302, c.MsgBypass);
    b.UInt16(3304, c.MsgAction);
    b.Bool(3306, c.IsListMessage);
    b.Text(3307, c.ListFile);
    b.UInt16(3435, c.RecipientCount);
    b.UInt16(3437, c.NestingLevel);
    b.Text(3439, c.OrigMsgID);
    b.Text(3471, c.SenderAccountAddress);
    b.Text(3727, c.ReservedText2);
    b.Int32(3791, c.RuleScore);
    b.Int32(3795, c.OtherScore);
    b.Bool(3799, c.ActionDiverged);
    b.Bool(3800, c.ReasonDiverged);
    b.Bool(3801, c.BypassDiverged);
    b.Bool(3802, c.IsSpamDiverged);
    b.Bool(3803, c.WhitelistedDiverged);
    b.Bool(3804, c.TrashDiverged);
    b.Text(3805, c.QuarantineCache);
    b.Text(4061, c.FilterTitle);
    b.Bool(4125, c.LocalDeliveryDone);
    b.UInt16(4126, c.ParentRecipientCount);
    b.Int32(4128, c.ResultFlags);
}

// A short string emptied to zero bytes throughout (Assign clears the bytes
// it does not use).
template <std::size_t N>
void Blank(ShortString<N>& text) {
    text.Assign({});
}

// The SQL member source "dsn,user,password,statement...;allow;more" with
// its third comma item emptied.
void BlankSourcePassword(ShortString<255>& source) {
    std::string text = source.str();
    const std::size_t partEnd = text.find(';');
    const std::size_t first = text.find(',');
    if (first == std::string::npos || first >= partEnd) return;
    const std::size_t second = text.find(',', first + 1);
    if (second == std::string::npos || second >= partEnd) return;
    const std::size_t third = text.find(',', second + 1);
    const std::size_t end = third == std::string::npos || third > partEnd ? partEnd : third;
    text.erase(second + 1, end == std::string::npos ? std::string::npos : end - second - 1);
    source.Assign(text);
}

// Checks a block image without reading it: every text's length byte must
// lie within its field.
class TBlockChecker {
  public:
    explicit TBlockChecker(std::string_view bytes) : bytes_(bytes) {}
    template <class T>
    void Byte(std::size_t, const T&) {}
    template <class T>
    void Bool(std::size_t, const T&) {}
    template <class T>
    void UInt16(std::size_t, const T&) {}
    template <class T>
    void Int32(std::size_t, const T&) {}
    template <class T>
    void UInt32(std::size_t, const T&) {}
    void Raw(std::size_t, const void*, std::size_t) {}
    template <std::size_t N>
    void Text(std::size_t at, const ShortString<N>&) {
        if (static_cast<unsigned char>(bytes_[at]) > N) sound_ = false;
    }
    bool Sound() const { return sound_; }

  private:
    std::string_view bytes_;
    bool sound_ = true;
};

}  // namespace

bool IsConnectionBlockSound(std::string_view bytes) {
    if (bytes.size() != kConnectionBlockSize) return false;
    TBlockChecker checker(bytes);
    const TSMTPConnection shape;
    BlockFields(checker, shape, shape.SenderAccount);
    return checker.Sound();
}

TUserSetting WithoutSecrets(const TUserSetting& account) {
    TUserSetting copy = account;
    // No bytes of an older, longer value stay behind a text either.
    ZeroStringTails(copy);
    switch (AccountLayoutOf(copy.Kind)) {
        case TAccountLayout::User:
            Blank(copy.Variant.User.Password);
            break;
        case TAccountLayout::List:
            Blank(copy.Variant.List.ModeratedPassword);
            if (copy.Variant.List.SendAllLists == alODBC)
                BlankSourcePassword(copy.Variant.List.ListFile);
            break;
        case TAccountLayout::Executable:
            Blank(copy.Variant.Executable.ExecPass);
            break;
        case TAccountLayout::Catalog:
            Blank(copy.Variant.Catalog.CatalogPass);
            break;
        default:
            break;
    }
    return copy;
}

std::string WriteConnectionBlock(const TSMTPConnection& conn) {
    const TUserSetting account = WithoutSecrets(conn.SenderAccount);
    TByteImageWriter writer(kConnectionBlockSize);
    BlockFields(writer, conn, account);
    return writer.Take();
}

void ReadConnectionBlock(std::string_view bytes, TSMTPConnection& conn) {
    TByteImageReader reader(bytes.substr(0, kConnectionBlockSize));
    BlockFields(reader, conn, conn.SenderAccount);
}

static_assert(std::is_trivially_copyable_v<TUserSetting>);

}  // namespace corvane
