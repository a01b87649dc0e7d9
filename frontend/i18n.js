'use strict';
// Page texts. English is the page's own language: each text the page shows is
// its own English key, and this file holds the Vietnamese for every key.
// It runs first of the page's scripts, once the document is parsed (all of
// them are deferred), so it can capture the document's static texts right
// away.
// Its three functions are the page's: t, setLanguage and currentLanguage.
const { t, setLanguage, currentLanguage } = (() => {
  const vietnamese = new Map([
    ["Sounds", "Âm thanh"],
    ["Playlist", "Danh sách phát"],
    ["Settings", "Cài đặt"],
    ["Workspace", "Không gian làm việc"],
    ["Stop all", "Dừng tất cả"],
    ["+ Add audio", "+ Thêm âm thanh"],
    ["Search your sounds", "Tìm âm thanh của bạn"],
    ["Order", "Thứ tự"],
    ["My order", "Thứ tự của tôi"],
    ["Name", "Tên"],
    ["Duration", "Thời lượng"],
    ["List", "Danh sách"],
    ["Grid", "Lưới"],
    ["Card size", "Cỡ thẻ"],
    ["Categories", "Danh mục"],
    ["Category", "Danh mục"],
    ["Color", "Màu"],
    ["Assign", "Gán"],
    ["Apply color", "Áp dụng màu"],
    ["Add to playlist", "Thêm vào danh sách phát"],
    ["Delete selected", "Xóa mục đã chọn"],
    ["Clear selection", "Bỏ chọn"],
    ["Drop audio files here or click to browse", "Thả tệp âm thanh vào đây hoặc bấm để chọn tệp"],
    ["Queue sounds for automatic playback. Pads can play over the playlist.", "Xếp âm thanh vào hàng chờ để phát tự động. Các nút vẫn có thể phát chồng lên danh sách phát."],
    ["Crossfade", "Chuyển mượt"],
    ["s", "giây"],
    ["Repeat", "Lặp lại"],
    ["Shuffle", "Trộn bài"],
    ["Play queue", "Phát hàng chờ"],
    ["Save queue", "Lưu hàng chờ"],
    ["Previous", "Trước"],
    ["Next", "Tiếp"],
    ["Back", "Lùi lại"],
    ["Stop playlist", "Dừng danh sách phát"],
    ["Playlist stopped", "Danh sách phát đã dừng"],
    ["Settings sections", "Các mục cài đặt"],
    ["Audio", "Âm thanh"],
    ["Appearance", "Giao diện"],
    ["About", "Giới thiệu"],
    ["Version", "Phiên bản"],
    ["Author", "Tác giả"],
    ["Hotkeys", "Phím tắt"],
    ["Overlay", "Lớp phủ"],
    ["Dark theme", "Giao diện tối"],
    ["Language", "Ngôn ngữ"],
    ["English", "Tiếng Anh"],
    ["Assigned shortcuts work while Plumora is focused. Turn on Global to also use them from other apps.", "Phím tắt đã gán hoạt động khi Plumora đang được chọn. Bật Toàn cục để dùng chúng cả trong ứng dụng khác."],
    ["Action", "Thao tác"],
    ["Global", "Toàn cục"],
    ["Shortcut", "Phím tắt"],
    ["Audio routing", "Định tuyến âm thanh"],
    ["Play and pause fades", "Tăng và giảm dần khi phát, tạm dừng"],
    ["Play fade applies when starting from silence or resuming. Switching sounds uses Crossfade. Use 0 for an instant change.", "Tăng dần áp dụng khi bắt đầu phát từ im lặng hoặc khi tiếp tục. Khi chuyển âm thanh, Chuyển mượt được dùng. Đặt 0 để đổi ngay lập tức."],
    ["Fade in from silence or on resume (seconds)", "Tăng dần từ im lặng hoặc khi tiếp tục (giây)"],
    ["Fade out on pause (seconds)", "Giảm dần khi tạm dừng (giây)"],
    ["Save fades", "Lưu tăng giảm dần"],
    ["Choose a monitor output here or in the main transport. Route voice chat to CABLE Input, then choose CABLE Output in Discord or your game.", "Chọn đầu ra nghe thử tại đây hoặc trên thanh phát chính. Định tuyến trò chuyện thoại tới CABLE Input, rồi chọn CABLE Output trong Discord hoặc trò chơi của bạn."],
    ["Monitor output", "Đầu ra nghe thử"],
    ["Voice Chat output", "Đầu ra trò chuyện thoại"],
    ["Physical mic in Voice Chat", "Micrô thật trong trò chuyện thoại"],
    ["OBS output", "Đầu ra OBS"],
    ["Refresh devices", "Làm mới thiết bị"],
    ["Apply routing", "Áp dụng định tuyến"],
    ["Open a compact board over your current window. It follows the active category.", "Mở một bảng thu gọn phía trên cửa sổ hiện tại. Bảng đi theo danh mục đang chọn."],
    ["Global shortcut", "Phím tắt toàn cục"],
    ["Capture key", "Ghi phím"],
    ["Display", "Màn hình"],
    ["Follow cursor", "Theo con trỏ"],
    ["Position", "Vị trí"],
    ["Top center", "Giữa phía trên"],
    ["Bottom center", "Giữa phía dưới"],
    ["Opacity", "Độ đục"],
    ["Save overlay settings", "Lưu cài đặt lớp phủ"],
    ["Open overlay", "Mở lớp phủ"],
    ["Default: backtick. Use Capture key for single keys or combinations.", "Mặc định: phím dấu huyền (`). Dùng Ghi phím cho một phím đơn hoặc tổ hợp phím."],
    ["Playback", "Điều khiển phát"],
    ["Play", "Phát"],
    ["Pause", "Tạm dừng"],
    ["Stop current", "Dừng âm thanh hiện tại"],
    ["Ready", "Sẵn sàng"],
    ["Seek current sound", "Tua âm thanh hiện tại"],
    ["Loop within the current trim range", "Lặp trong đoạn cắt hiện tại"],
    ["Loop", "Lặp"],
    ["Audio output", "Đầu ra âm thanh"],
    ["Device", "Thiết bị"],
    ["System default", "Mặc định hệ thống"],
    ["Volume", "Âm lượng"],
    ["Mute volume", "Tắt tiếng"],
    ["Unmute volume", "Bật tiếng"],
    ["Close Plumora SoundBoard", "Đóng Plumora SoundBoard"],
    ["The app will keep running in the system tray, and you can still use its shortcuts.", "Ứng dụng sẽ tiếp tục chạy trong khay hệ thống và bạn vẫn dùng được các phím tắt của nó."],
    ["OK, got it", "Đã hiểu"],
    ["No, quit the app.", "Không, thoát ứng dụng."],
    ["Edit sound", "Sửa âm thanh"],
    ["Sound waveform and selected trim range", "Dạng sóng âm thanh và đoạn cắt đã chọn"],
    ["Pad color", "Màu nút"],
    ["Start (seconds)", "Bắt đầu (giây)"],
    ["End (seconds)", "Kết thúc (giây)"],
    ["Fade in (seconds)", "Tăng dần (giây)"],
    ["Fade out (seconds)", "Giảm dần (giây)"],
    ["Gain", "Độ khuếch đại"],
    ["Loop trimmed clip", "Lặp đoạn đã cắt"],
    ["Global hotkey", "Phím tắt toàn cục"],
    ["1 or Ctrl+Shift+1", "1 hoặc Ctrl+Shift+1"],
    ["Delete sound", "Xóa âm thanh"],
    ["Cancel", "Hủy"],
    ["Save", "Lưu"],
    ["Category color", "Màu danh mục"],
    ["Delete category", "Xóa danh mục"],
    ["All", "Tất cả"],
    ["Right-click to edit category", "Nhấp chuột phải để sửa danh mục"],
    ["Add category", "Thêm danh mục"],
    ["Edit category", "Sửa danh mục"],
    ["No sounds match your search.", "Không có âm thanh nào khớp với tìm kiếm."],
    ["No sounds in this category.", "Danh mục này chưa có âm thanh."],
    ["Uncategorized", "Chưa phân loại"],
    ["Soundboard overlay", "Lớp phủ bảng âm thanh"],
    ["Previous page (Q)", "Trang trước (Q)"],
    ["Next page (E)", "Trang sau (E)"],
    ["Resume", "Tiếp tục"],
    ["Stop all  0", "Dừng tất cả  0"],
    ["R  Category", "R  Danh mục"],
    ["Esc  Close", "Esc  Đóng"],
    ["Preparing tracks…", "Đang chuẩn bị bài…"],
    ["Paused", "Đã tạm dừng"],
    ["Playing", "Đang phát"],
    ["Missing sound", "Thiếu âm thanh"],
    ["Move up", "Lên trên"],
    ["Move down", "Xuống dưới"],
    ["Remove", "Gỡ bỏ"],
    ["Drag pads onto Playlist in the sidebar, or select pads and choose Add to playlist.", "Kéo các nút vào Danh sách phát ở thanh bên, hoặc chọn các nút rồi bấm Thêm vào danh sách phát."],
    ["A playlist can contain up to 100 tracks.", "Danh sách phát chứa tối đa 100 bài."],
    ["Play / Pause", "Phát / Tạm dừng"],
    ["Start, pause or resume playback.", "Bắt đầu, tạm dừng hoặc tiếp tục phát."],
    ["Stop the current sound or playlist.", "Dừng âm thanh hoặc danh sách phát hiện tại."],
    ["Play the next playlist track or pad in this category.", "Phát bài tiếp theo trong danh sách phát hoặc nút kế tiếp trong danh mục này."],
    ["Play the previous playlist track or pad in this category.", "Phát bài trước trong danh sách phát hoặc nút liền trước trong danh mục này."],
    ["Stop every sound and the playlist.", "Dừng mọi âm thanh và danh sách phát."],
    ["Press a key… (cancel)", "Nhấn một phím… (hủy)"],
    ["Click to set", "Bấm để gán"],
    ["Disabled", "Tắt"],
    ["Routing applied", "Đã áp dụng định tuyến"],
    ["Routing could not be changed", "Không thể thay đổi định tuyến"],
    ["{count} selected", "Đã chọn {count} mục"],
    ["Page {page} of {total}", "Trang {page}/{total}"],
    ["{state} {index} of {total}", "{state} bài {index}/{total}"],
    ["{name} (unavailable)", "{name} (không khả dụng)"],
    ["Edit {name}", "Sửa {name}"],
    ["Use {name} globally", "Dùng {name} toàn cục"],
    ["Set {name} shortcut", "Gán phím cho {name}"],
    ["Clear {name} shortcut", "Xóa phím của {name}"],
    ["Ctrl+click to select · Shift+click to layer", "Ctrl+nhấp để chọn · Shift+nhấp để phát chồng"],
    ["Delete {count} selected sounds?", "Xóa {count} âm thanh đã chọn?"],
    ["Delete “{name}” from your library?", "Xóa “{name}” khỏi thư viện?"],
    ["Delete category “{name}”? Its sounds will stay in All.", "Xóa danh mục “{name}”? Âm thanh vẫn nằm trong Tất cả."],
    ["Skipped unavailable audio files: {files}", "Đã bỏ qua các tệp không khả dụng: {files}"],
  ]);

  // One step per static text of the document: each puts the current language's
  // text back into the node or attribute it was captured from.
  const staticText = [];

  function currentLanguage() {
    return document.documentElement.lang === 'vi' ? 'vi' : 'en';
  }

  // The translated text of a message, with every {name} placeholder filled from
  // values where the value is present; an absent value leaves its placeholder.
  function t(message, values) {
    let text = message;
    if (currentLanguage() === 'vi' && vietnamese.has(message)) text = vietnamese.get(message);
    if (values == null) return text;
    return text.replace(/\{(\w+)\}/g, (placeholder, name) => {
      const value = Object.prototype.hasOwnProperty.call(values, name) ? values[name] : undefined;
      return value === null || value === undefined ? placeholder : String(value);
    });
  }

  function setLanguage(language) {
    const next = language === 'vi' ? 'vi' : 'en';
    if (document.documentElement.lang === next) return;
    document.documentElement.lang = next;
    for (const step of staticText) step();
  }

  function captureStaticText() {
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const raw = node.nodeValue;
      const key = raw.trim();
      if (!key || !vietnamese.has(key)) continue;
      const start = raw.indexOf(key);
      const before = raw.slice(0, start);
      const after = raw.slice(start + key.length);
      const textNode = node;
      staticText.push(() => { textNode.nodeValue = before + t(key) + after; });
    }
    for (const attribute of ['title', 'aria-label', 'placeholder']) {
      for (const el of document.body.querySelectorAll(`[${attribute}]`)) {
        const key = el.getAttribute(attribute);
        if (!vietnamese.has(key)) continue;
        staticText.push(() => el.setAttribute(attribute, t(key)));
      }
    }
  }

  captureStaticText();
  return { t, setLanguage, currentLanguage };
})();
