// Written by tests/app/page_answers_test.cpp (TALVEX_RECORD_ANSWERS=1 ctest -R '^app$'):
// real answers of the native side and the events they sent. The type check
// holds them to the pages' answer and event types; do not edit by hand.

import type { Recorded } from './types';

export const RECORDED = (
// recorded:
{
  "answers": {
    "secure_storage_save": null,
    "secure_storage_exists": true,
    "secure_storage_get": "kept",
    "secure_storage_keys_with_prefix": [],
    "set_privacy_mode": null,
    "get_privacy_mode": true,
    "get_content_protection_stealth": false,
    "get_app_info": {
      "name": "Talvex-App",
      "version": "0.1.195",
      "authors": "you"
    },
    "get_app_version": "0.1.195",
    "get_device_identity": {
      "deviceId": "d2a13be3-a6bd-4c4b-b696-f933cf09d197",
      "deviceName": "vm",
      "os": "macOS",
      "appVersion": "0.1.253",
      "appName": "Talvex"
    },
    "get_notch_layout": {
      "hasNotch": true,
      "safeTopPx": 74,
      "safeLeftPx": 0,
      "safeRightPx": 0,
      "notchWidthPx": 376,
      "barTopPx": 74,
      "barCollapsedHeightLogical": 91.0,
      "useOverlay": false,
      "menuBarHeightPx": 74,
      "contentPaddingTopLogical": 37.0,
      "notchWidthLogical": 188.0
    },
    "island_mode": {
      "island": false,
      "supported": false
    },
    "island_eyes": {
      "eyes": true,
      "supported": false
    },
    "get_local_whisper_status": {
      "model_name": "ggml-base.en.bin",
      "model_path": "/tmp/talvex-page-answers-23268/data/whisper-models/ggml-base.en.bin",
      "model_present": false,
      "model_size_bytes": 0,
      "model_loaded": false
    },
    "get_vad_config": {
      "enabled": true,
      "hopSize": 1024,
      "sensitivityRms": 0.012,
      "peakThreshold": 0.035,
      "silenceChunks": 45,
      "minSpeechChunks": 7,
      "preSpeechChunks": 12,
      "noiseGateThreshold": 0.003,
      "maxRecordingDurationSecs": 180
    },
    "get_voice_hygiene_state": {
      "output": {
        "supported": false,
        "muted": false,
        "volume": null,
        "silent": false
      },
      "quiet": {
        "manual": false,
        "auto": true,
        "active": false,
        "reasons": []
      },
      "detection": {
        "micInCall": false,
        "screenSharing": false,
        "micApps": [],
        "micSupported": false
      },
      "holdSpeech": false,
      "inputFallback": null
    },
    "character_create": {
      "spec": "chara_card_v2",
      "spec_version": "2.0",
      "name": "Mira",
      "description": "A patient guide",
      "personality": "calm",
      "scenario": "",
      "first_mes": "Hello",
      "mes_example": "",
      "avatar": "Mira.png",
      "chat": "",
      "creator": "",
      "creator_notes": "",
      "character_version": "",
      "tags": [],
      "create_date": "2026-12-17T11:15:51.265Z",
      "talkativeness": 0.5,
      "fav": false,
      "data": {
        "name": "Mira",
        "description": "A patient guide",
        "personality": "calm",
        "scenario": "",
        "first_mes": "Hello",
        "mes_example": "",
        "creator_notes": "",
        "system_prompt": "",
        "post_history_instructions": "",
        "tags": [],
        "creator": "",
        "character_version": "",
        "alternate_greetings": [],
        "group_only_greetings": [],
        "extensions": {
          "talkativeness": 0.5,
          "fav": false,
          "world": "",
          "depth_prompt": {
            "prompt": "",
            "depth": 4,
            "role": "system"
          }
        },
        "character_book": null
      },
      "file_name": "Mira",
      "date_added": 1797506151265,
      "shallow": false,
      "source": "user",
      "extension_slug": null
    },
    "character_list": [
      {
        "spec": "chara_card_v2",
        "spec_version": "2.0",
        "name": "Mira",
        "description": "A patient guide",
        "personality": "calm",
        "scenario": "",
        "first_mes": "Hello",
        "mes_example": "",
        "avatar": "Mira.png",
        "chat": "",
        "creator": "",
        "creator_notes": "",
        "character_version": "",
        "tags": [],
        "create_date": "2026-12-17T11:15:51.265Z",
        "talkativeness": 0.5,
        "fav": false,
        "data": {
          "name": "Mira",
          "description": "A patient guide",
          "personality": "calm",
          "scenario": "",
          "first_mes": "Hello",
          "mes_example": "",
          "creator_notes": "",
          "system_prompt": "",
          "post_history_instructions": "",
          "tags": [],
          "creator": "",
          "character_version": "",
          "alternate_greetings": [],
          "group_only_greetings": [],
          "extensions": {
            "talkativeness": 0.5,
            "fav": false,
            "world": "",
            "depth_prompt": {
              "prompt": "",
              "depth": 4,
              "role": "system"
            }
          },
          "character_book": null
        },
        "file_name": "Mira",
        "date_added": 0,
        "shallow": true,
        "source": "user",
        "extension_slug": null
      }
    ],
    "character_default_expressions": [
      "admiration",
      "amusement",
      "anger",
      "annoyance",
      "approval",
      "caring",
      "confusion",
      "curiosity",
      "desire",
      "disappointment",
      "disapproval",
      "disgust",
      "embarrassment",
      "excitement",
      "fear",
      "gratitude",
      "grief",
      "joy",
      "love",
      "nervousness",
      "neutral",
      "optimism",
      "pride",
      "realization",
      "relief",
      "remorse",
      "sadness",
      "surprise"
    ],
    "background_list": [],
    "marketplace_extension_list_installed": [],
    "get_ambient_capture_settings": {
      "screenshotEnabled": true,
      "ocrEnabled": true,
      "maxOcrChars": 500
    },
    "cursor_takeback_status": {
      "state": "idle"
    },
    "hexarn_local_status": {
      "status": "stopped",
      "port": 0,
      "error": null
    },
    "visual_overlay_drawings": []
  },
  "events": {
    "bar:privacy-mode": true
  }
}
// :recorded
) satisfies Recorded;
